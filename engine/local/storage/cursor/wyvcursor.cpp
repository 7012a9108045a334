// TWYVCursor: the base operations shared by the local and remote cursors.
#include "engine/local/storage/cursor/wyvcursor.h"

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "engine/local/storage/rows/wyvrowvalue.h"

namespace wyv {

// Keeps the state that cursors share and builds row matching, scanning, index choice and filtering
// on operations that subclasses supply. The column list underlies the rest: cursor columns,
// bookmark columns and validation row refer to it, so teardown leaves it for last. Changing the
// active index refills the bookmark columns and has a set filter row rebuild its bookmark. The
// lists can pass from one cursor to the next through ReleaseLists and the constructor's Kept
// argument, after which the giving cursor may only be destroyed.
TWYVCursorLists::TWYVCursorLists() = default;
TWYVCursorLists::~TWYVCursorLists() {
  // The lists over the columns go before them.
  BookmarkColumns.reset();
  Indexes.reset();
  CursorColumns.reset();
}

TWYVCursor::TWYVCursor(std::u16string_view CursorName, int32_t CharacterSetToUse, bool OpenReadOnly,
                       bool OpenExclusive, std::unique_ptr<TWYVCursorLists> Kept)
    : FName(CursorName),
      FCharacterSet(CharacterSetToUse),
      FReadOnly(OpenReadOnly),
      FExclusive(OpenExclusive),
      FRowLocks(std::make_unique<TWYVRowLocks>()) {
  // Kept is taken over as a whole or not at all; its bookmark columns alone may be missing. Lists
  // that are not taken over are freed with the parameter, and new ones are built.
  if (Kept != nullptr && Kept->CharacterSet == CharacterSetToUse && Kept->Columns != nullptr &&
      Kept->CursorColumns != nullptr && Kept->Indexes != nullptr) {
    FColumns = std::move(Kept->Columns);
    FCursorColumns = std::move(Kept->CursorColumns);
    FIndexes = std::move(Kept->Indexes);
    // The index list was made for the cursor that gave it up, so it must be pointed at this one
    // before use. The cursor columns need no such step: moving the pointers leaves the column list
    // they refer to at the same address.
    FIndexes->Rebind(*this);
    // These wait beside the new, empty bookmark columns made below until SetActiveIndex is called
    // for the index they were copied from.
    FKeptBookmarkColumns = std::move(Kept->BookmarkColumns);
    FKeptBookmarkIndex = Kept->BookmarkIndex;
    FListsKept = true;
  } else {
    FColumns = std::make_unique<TWYVColumns>(nullptr, nullptr);
    FColumns->SetCatalogCharacterSet(CharacterSetToUse);
    FCursorColumns = std::make_unique<TWYVCursorColumns>(*FColumns);
    FCursorColumns->SetCatalogCharacterSet(CharacterSetToUse);
    FIndexes = std::make_unique<TWYVCursorIndexes>(*this);
  }
  FBookmarkColumns = std::make_unique<TWYVBookmarkColumns>(*FColumns);
  FBookmarkColumns->SetCatalogCharacterSet(CharacterSetToUse);
  FValidateColumns = std::make_unique<TWYVMappedColumns>();
  FValidateColumns->SetCatalogCharacterSet(CharacterSetToUse);
}

// Moves the lists out and leaves null pointers behind, so accessors such as Columns() must not be
// called afterwards. The destructor copes, since resetting a null pointer does nothing.
std::unique_ptr<TWYVCursorLists> TWYVCursor::ReleaseLists() {
  auto lists = std::make_unique<TWYVCursorLists>();
  // What refers to the columns and is not handed on goes first.
  FValidateRow.reset();
  FValidateColumns.reset();
  FKeptBookmarkColumns.reset();
  lists->BookmarkColumns = std::move(FBookmarkColumns);
  lists->BookmarkIndex = FBookmarkIndex;
  lists->Columns = std::move(FColumns);
  lists->CursorColumns = std::move(FCursorColumns);
  lists->Indexes = std::move(FIndexes);
  lists->CharacterSet = FCharacterSet;
  return lists;
}

void TWYVCursor::SetStatementValue(std::unique_ptr<TWYVValue> Value) { FStatementValue = std::move(Value); }

TWYVCursor::~TWYVCursor() {
  // The statement value may own what the result rows come from: it goes
  // first, after the subclass has let go of its table.
  FStatementValue.reset();
  // Everything below refers to the columns, the validation row to the
  // bookmark columns as well: they go in this order, the columns last.
  FValidateRow.reset();
  FValidateColumns.reset();
  FRowLocks.reset();
  FIndexes.reset();
  FBookmarkColumns.reset();
  // FColumns is left to member destruction. FKeptBookmarkColumns is declared after it and so is
  // destroyed before it, while its columns still exist.
  FCursorColumns.reset();
}

TWYVIndex* TWYVCursor::ActiveIndexDef() {
  const int32_t active = GetActiveIndex();
  if (active < 0 || active >= FIndexes->Count()) return nullptr;
  return FIndexes->GetIndex(active);
}

void TWYVCursor::SetActiveIndex(int32_t Value) {
  // An override that keeps the number itself must call this before storing the new one; otherwise
  // the values compare equal and the bookmark stays on the old index. Negative numbers are
  // ignored, so this cannot clear the active index.
  if (Value == GetActiveIndex() || Value < 0 || Value >= FIndexes->Count()) return;
  TWYVIndex& index = *FIndexes->GetIndex(Value);
  if (FKeptBookmarkColumns != nullptr && FKeptBookmarkIndex == Value)
    FBookmarkColumns.swap(FKeptBookmarkColumns);
  else
    FBookmarkColumns->Assign(index.IndexColumns(), true);
  // After a swap this frees the replaced columns; otherwise it drops kept ones that belong to
  // another index. Either way, kept columns can serve only the first change of index.
  FKeptBookmarkColumns.reset();
  FBookmarkIndex = Value;
  FBookmarkRowID = index.IndexType() != itPrimaryKey;
  FActiveIndexName = index.GetName();
  // The filter row's bookmark values were built for the previous index's columns.
  if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
}

void TWYVCursor::SetActiveIndexName(std::u16string_view Value) {
  // An empty name with no index active still looks for the default index.
  if (SameTextCaseInsensitive(Value, FActiveIndexName) && !(Value.empty() && ActiveIndexDef() == nullptr)) return;
  int32_t found = -1;
  if (!Value.empty()) {
    for (int32_t i = 0; i < FIndexes->Count() && found < 0; ++i) {
      if (SameTextCaseInsensitive(FIndexes->GetIndex(i)->GetName(), Value)) found = i;
    }
    if (found < 0) RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {u"index", Value});
  } else {
    found = FIndexes->GetIndexNumberForType(itPrimaryKey);
    if (found < 0) found = FIndexes->GetIndexNumberForType(itPlain);
  }
  // With an empty name and neither kind of index present, the active index and its name stay as
  // they were.
  if (found >= 0) SetActiveIndex(found);
}

void TWYVCursor::RaiseReadOnlyError() { RaiseError(WYV_ERR_CURSOR, SCursorError, {FName, SCursorReadOnly}); }

void TWYVCursor::RaiseFilterError(std::u16string_view Msg) { RaiseError(WYV_ERR_FILTER, SFilterError, {Msg}); }

bool TWYVCursor::GetRowLocked() { return FRowLocks->Find(GetRowNumber()); }

// Only records the lock: the retry count and wait time are ignored here, and the row's number must
// already be set.
void TWYVCursor::LockRow(TWYVCursorRow& RowToLock, int32_t, int32_t) {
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
  NewRow.SetNumber(0);
  NewRow.SetUpdateCounter(0);
  TWYVCursorRowValues& values = NewRow.Values();
  // Only a hidden first column is zeroed. Where the first column is visible, its value is ordinary
  // row data and must be copied unchanged.
  if (values.Count() > 0 && values.RowValue(0)->Column().Hidden()) values.Items(0)->AsInteger(0);
  values.LoadBlobStreams();
  values.SetModified(true);
}

void TWYVCursor::PopulateKey(TWYVCursorRow& Row, int32_t ColumnCount) {
  TWYVCursorKeyValues& key = Row.KeyValues();
  key.DeleteAll();
  TWYVIndex* index = ActiveIndexDef();
  if (index == nullptr) return;
  TWYVIndexColumns& columns = *index->IndexColumns();
  const int32_t total = columns.Count();
  // For an index of three columns, a ColumnCount of 2 gives two key values, while -1 or 5 gives
  // all three.
  const int32_t n = (ColumnCount < 0 || ColumnCount > total) ? total : ColumnCount;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t pos = columns.GetIndexColumn(i)->GetSourceColumn()->Position();
    if (pos >= 0 && pos < Row.Values().Count()) key.Add(Row.Values().Items(pos));
  }
}

void TWYVCursor::CheckReadOnly() {
  if (FReadOnly) RaiseReadOnlyError();
}

// For an index on two character columns and the values "Rome" and "Ann", the result is 3, from
// "Ann" alone. A null last value, or more values than the index has columns, gives 0.
int32_t TWYVCursor::GetKeyPartialLength(TWYVKeyValues& Values) {
  TWYVIndex* index = ActiveIndexDef();
  if (Values.Count() == 0 || index == nullptr) return 0;
  const int32_t last = Values.Count() - 1;
  if (last >= index->IndexColumns()->Count()) return 0;
  if (index->IndexColumns()->GetIndexColumn(last)->GetSourceColumn()->DataType() != tcCharacter) return 0;
  TWYVValue* value = Values.Items(last);
  if (value == nullptr || value->Null()) return 0;
  return int32_t(value->AsString().size());
}

// Adds to whatever FCursorColumns holds without clearing it first. ListsKept tells whether that
// list was taken over from an earlier cursor.
void TWYVCursor::MapDefaultTableColumns() {
  for (int32_t i = 0; i < FColumns->Count(); ++i) {
    TWYVColumn* source = FColumns->GetColumn(i);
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
    // The lengths must agree too, so a name with an extra trailing blank is not found, however the
    // text comparison treats blanks.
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
    std::u16string_view part = ColumnNames.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    while (!part.empty() && part.front() == u' ') part.remove_prefix(1);
    // "A; B" looks up "A" and "B", but "A ;B" looks up "A " with its blank. A trailing ";" leaves
    // an empty last part, which is looked up like any other name.
    result->Add(CursorColumnNamed(*FCursorColumns, part));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return result;
}

// Since nothing is split or trimmed, this form can reach columns whose names contain ";" or begin
// with a blank.
std::unique_ptr<TWYVMappedCursorColumns> TWYVCursor::GetColumnsForNames(const std::vector<std::u16string>& ColumnNames) {
  auto result = std::make_unique<TWYVMappedCursorColumns>(*FCursorColumns);
  for (const std::u16string& name : ColumnNames) result->Add(CursorColumnNamed(*FCursorColumns, name));
  return result;
}

// The match is by name, not by column ID, so each source column of the index needs a cursor column
// of the same name; otherwise the lookup raises its error.
std::unique_ptr<TWYVMappedCursorColumns> TWYVCursor::GetColumnsForIndex(int32_t IndexNumber) {
  auto result = std::make_unique<TWYVMappedCursorColumns>(*FCursorColumns);
  const int32_t number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (number < 0 || number >= FIndexes->Count()) return result;
  TWYVIndexColumns& columns = *FIndexes->GetIndex(number)->IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i)
    result->Add(CursorColumnNamed(*FCursorColumns, columns.GetIndexColumn(i)->GetSourceColumn()->GetName()));
  return result;
}

std::unique_ptr<TWYVMappedCursorColumns> TWYVCursor::GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }

// Tests rows one by one and stays on the first match. The loop ends through FEOF, so First and
// Next must keep that flag current.
bool TWYVCursor::Locate(TWYVMappedCursorColumns& ColumnsToSearch, TWYVValues& ColumnValues, int32_t PartialLength,
                        bool CaseInsensitive) {
  First();
  while (!EoF() && !(BoF() && EoF())) {
    if (CurrentRowMatches(ColumnsToSearch, ColumnValues, CaseInsensitive, PartialLength)) return true;
    Next();
  }
  return false;
}

bool TWYVCursor::CurrentRowMatches(TWYVMappedCursorColumns& Columns, TWYVValues& Values, bool CaseInsensitive,
                                   int32_t PartialLength) {
  if (GetBOF() && GetEOF()) return false;
  // Assigned anew on each call because the columns may differ, whereas the validation row is made
  // once and reloaded.
  FValidateColumns->Assign(&Columns, false);
  // The cursor's own row, never one a subclass lends to the caller.
  if (FValidateRow == nullptr) FValidateRow = TWYVCursor::CreateRow(true);
  LoadCurrentRow(*FValidateRow);
  return FValidateRow->Values().Compare(Values, PartialLength, CaseInsensitive, *FValidateColumns) == 0;
}

TWYVIndex* TWYVCursor::GetIndexForColumns(TWYVMappedCursorColumns& Columns, bool CaseInsensitive) {
  const int32_t wanted = Columns.Count();
  for (int32_t n = 0; n < FIndexes->Count(); ++n) {
    TWYVIndex* index = FIndexes->GetIndex(n);
    TWYVIndexColumns& indexColumns = *index->IndexColumns();
    // For wanted columns A, B an index on A is too short and one on B, A fails at its first
    // column, but one on A, B, C serves because only the leading columns count.
    if (index->IndexType() == itTextIndex || indexColumns.Count() < wanted) continue;
    bool matches = true;
    for (int32_t i = 0; i < wanted && matches; ++i) {
      TWYVIndexColumn& column = *indexColumns.GetIndexColumn(i);
      matches = column.SourceColumnID() == Columns.GetCursorColumn(i)->SourceColumnID();
      if (matches && column.GetSourceColumn()->DataType() == tcCharacter) {
        // clCaseInsensitive is a bit position within the collation value. Columns of other types
        // skip this test, so they fit either kind of search.
        const bool insensitive = (column.Collation() >> clCaseInsensitive) & 1;
        matches = insensitive == CaseInsensitive;
      }
    }
    if (matches) return index;
  }
  return nullptr;
}

bool TWYVCursor::OfferFilterRows(int32_t Direction) {
  if (GetRowCount() < 1) return true;
  const auto offer = [this]() {
    LoadCurrentRow(*FFilterRow);
    // A handler that leaves Accept untouched accepts the row.
    bool accept = true;
    OnFilterRow(accept);
    return accept;
  };
  bool moved = false;
  if (Direction != 2) {
    while (!FEOF) {
      // True only if the very first row offered is accepted; acceptance after a move gives false,
      // telling the caller that the position changed.
      if (offer()) return !moved;
      // MoveNext rather than Next, because it moves one row without filter handling.
      MoveNext();
      moved = true;
      FEOF = GetEOF();
    }
    // Nothing acceptable lies ahead, so the search turns back, offering rejected rows again on the
    // way. In a middle position on row 4, with only row 2 acceptable, it runs to the end, walks
    // back to row 2 and returns false. FEOF stays set from the first loop; if no row is accepted,
    // both flags end up set, as for a cursor without rows.
    while (!FBOF) {
      if (offer()) break;
      MovePrior();
      FBOF = GetBOF();
    }
  } else {
    // The mirror image for backward movement: here FBOF stays set while the second loop searches
    // forward.
    while (!FBOF) {
      if (offer()) return !moved;
      MovePrior();
      moved = true;
      FBOF = GetBOF();
    }
    while (!FEOF) {
      if (offer()) break;
      MoveNext();
      FEOF = GetEOF();
    }
  }
  return false;
}

}  // namespace wyv
