// The rowset navigator: physical-order moves and row writes.
#include "engine/local/storage/rows/wyvrowsetnav.h"

#include <algorithm>
#include <cstring>

#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"

namespace wyv {

namespace {
TWYVColumns& RowsetColumnsOf(TWYVRowsetManager& Manager) {
  TWYVColumns* columns = Manager.Columns();
  if (columns == nullptr) RaiseAbort(u"The rows file's table has no columns");
  return *columns;
}

// The rows a walk's miss asks the runs for: one read's length (about
// WYV_MAX_READ_RUN bytes), or the row objects' read-ahead where that is
// more. A quarter of a small budget's row objects (a statement's result, a
// small joined table) is a few dozen rows, and a walk of such a file read
// 12 KiB a call while its runs kept most of the budget.
int32_t RunsReadAheadOfWalk(TWYVRowsetManager& Manager) {
  return std::max(Manager.MaxReadAheadBuffers(), WYV_MAX_READ_RUN / std::max(1, Manager.BufferSize()));
}
}  // namespace

TWYVRowsetNavigator::TWYVRowsetNavigator(TWYVRowsetManager& Owner)
    : FRowsetManager(Owner),
      FRow(Owner.CreateNewRow()) {
  // A rows file without columns is refused here, not at the first read.
  RowsetColumnsOf(Owner);
}

TWYVRowsetRowValues& TWYVRowsetNavigator::MakeRowValues() const {
  FRowValues = std::make_unique<TWYVRowsetRowValues>(FRowsetManager, RowsetColumnsOf(FRowsetManager));
  FRowValues->SetRow(FRow.get());
  return *FRowValues;
}

TWYVRowsetRowValues& TWYVRowsetNavigator::SearchRowValues() const {
  if (FSearchRowValues == nullptr)
    FSearchRowValues = std::make_unique<TWYVRowsetRowValues>(FRowsetManager, RowsetColumnsOf(FRowsetManager));
  return *FSearchRowValues;
}

TWYVRowsetRowValues& TWYVRowsetNavigator::UpdateRowValues() {
  if (FUpdateRowValues == nullptr)
    FUpdateRowValues = std::make_unique<TWYVRowsetRowValues>(FRowsetManager, RowsetColumnsOf(FRowsetManager));
  return *FUpdateRowValues;
}

TWYVRowsetNavigator::~TWYVRowsetNavigator() = default;

void TWYVRowsetNavigator::SetRow(TWYVRowsetRow* Value) {
  if (Value == nullptr) {
    FRow->Initialize();
    FRow->SetNumber(0);
    FRow->SetStatus(rsLive);
    RowValues().Clear();
    return;
  }
  if (Value->Number() == FRow->Number() && Value->Version() == FRow->Version() &&
      Value->UpdateCounter() == FRow->UpdateCounter())
    return;
  // Values not made yet have nothing of an earlier row to forget.
  if (FRowValues != nullptr) FRowValues->Reset();
  FRow->AssignRow(*Value);
}

void TWYVRowsetNavigator::SetRowFromImage(int32_t Number, const uint8_t* Image) {
  int32_t version = 0;
  int32_t counter = 0;
  std::memcpy(&version, Image + RowVersionOffset, sizeof version);
  std::memcpy(&counter, Image + RowUpdateCounterOffset, sizeof counter);
  if (Number == FRow->Number() && version == FRow->Version() && counter == FRow->UpdateCounter()) return;
  if (FRowValues != nullptr) FRowValues->Reset();
  FRow->AssignStoredRow(Number, Image, FRowsetManager.PeekedImageSize());
}

int32_t TWYVRowsetNavigator::GetRowCount() { return FRowsetManager.RowCount(); }

void TWYVRowsetNavigator::ResetPosition() { SetRow(nullptr); }

bool TWYVRowsetNavigator::IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating) {
  StopValidating = false;
  if (FRow->Number() == RowNumber && FRow->Status() == rsDeleted) return false;
  return TWYVNavigator::IsRowValid(RowNumber, Direction, StopValidating);
}

TWYVRowsetRow* TWYVRowsetNavigator::FetchRow(int32_t Number, int32_t Direction, int32_t ReadAheadRows,
                                             bool& FoundChanges) {
  FSearchRow = FRowsetManager.GetRow(Number, true, Direction, ReadAheadRows, FoundChanges);
  return FSearchRow;
}

TWYVRowsetRow* TWYVRowsetNavigator::FetchRowToRead(int32_t Number, int32_t Direction, int32_t ReadAheadRows,
                                                   bool& FoundChanges) {
  // The peek answers nothing for a row the cache holds as an object.
  if (const uint8_t* image = FRowsetManager.PeekStoredImage(Number, Direction, ReadAheadRows, FoundChanges, FSparseReadAhead)) {
    if (FReadRow == nullptr) FReadRow = FRowsetManager.CreateNewRow();
    FReadRow->AssignStoredRow(Number, image, FRowsetManager.PeekedImageSize());
    // Nothing of the cache to give back.
    FSearchRow = nullptr;
    return FReadRow.get();
  }
  if (FoundChanges) return nullptr;
  return FetchRow(Number, Direction, ReadAheadRows, FoundChanges);
}

void TWYVRowsetNavigator::ReleaseSearchRow() {
  if (FSearchRowValues != nullptr) FSearchRowValues->SetRow(nullptr);
  TWYVRowsetRow* row = FSearchRow;
  FSearchRow = nullptr;
  FRowsetManager.PutRow(row);
}

void TWYVRowsetNavigator::TakeSearchRow() {
  try {
    SetRow(FSearchRow);
  } catch (...) {
    ReleaseSearchRow();
    throw;
  }
  ReleaseSearchRow();
}

bool TWYVRowsetNavigator::LoadCurrentRow(int32_t Number, int32_t Direction, int32_t RunsAhead, int32_t ReadAheadRows,
                                         bool& FoundChanges) {
  // The peek answers nothing for a row the cache holds as an object.
  if (const uint8_t* image = FRowsetManager.PeekStoredImage(Number, Direction, RunsAhead, FoundChanges, FSparseReadAhead)) {
    ShowStoredImage(Number, image);
    return true;
  }
  if (FoundChanges) return false;
  if (FetchRow(Number, Direction, ReadAheadRows, FoundChanges) == nullptr) return false;
  TakeSearchRow();
  NoteLastRead();
  return true;
}

void TWYVRowsetNavigator::ShowStoredImage(int32_t Number, const uint8_t* Image) {
  SetRowFromImage(Number, Image);
  NoteLastRead();
}

void TWYVRowsetNavigator::NoteLastRead() {
  FLastRead = {&FRowsetManager, FRow->Number(), int32_t(FRow->Status()), FRow->Version(), FRow->UpdateCounter(),
               FRowsetManager.StateSerial()};
}

int32_t TWYVRowsetNavigator::BeginMove(bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last > 0) return last;
  ResetPosition();
  FBOF = FEOF = true;
  return 0;
}

int32_t TWYVRowsetNavigator::ReadAheadFor(int32_t Number, int32_t Direction) {
  FSparseReadAhead = false;
  // A read by number without a walk reads nothing ahead whatever is
  // counted (the cache and the runs read one buffer or their group for it).
  if (Direction == 0) return 1;
  return FRowsetManager.BufferHeld(Number) ? 1
                                           : GetReadAhead(Number, Direction, FRowsetManager.MaxReadAheadBuffers());
}

bool TWYVRowsetNavigator::First(bool& FoundChanges) { return GoToEnd(true, FoundChanges); }

bool TWYVRowsetNavigator::Last(bool& FoundChanges) { return GoToEnd(false, FoundChanges); }

bool TWYVRowsetNavigator::GoToEnd(bool AtStart, bool& FoundChanges) {
  const int32_t last = BeginMove(FoundChanges);
  if (last == 0) return false;
  // Both ends are read ahead forwards.
  if (FetchRow(AtStart ? 1 : last, ndForward, FRowsetManager.MaxReadAheadBuffers(), FoundChanges) == nullptr)
    return false;
  TakeSearchRow();
  FBOF = AtStart;
  FEOF = !AtStart;
  ValidatePosition(AtStart ? ndForward : ndBackward, FoundChanges);
  return !FoundChanges && !(AtStart ? FEOF : FBOF);
}

bool TWYVRowsetNavigator::Next(bool& FoundChanges) { return Step(true, FoundChanges); }

bool TWYVRowsetNavigator::Prior(bool& FoundChanges) { return Step(false, FoundChanges); }

bool TWYVRowsetNavigator::Step(bool Forward, bool& FoundChanges) {
  const int32_t last = BeginMove(FoundChanges);
  if (last == 0) return false;
  // The end the move runs towards and the one it leaves.
  bool& ahead = Forward ? FEOF : FBOF;
  bool& behind = Forward ? FBOF : FEOF;
  const int32_t direction = Forward ? ndForward : ndBackward;
  if (Forward ? FRow->Number() >= last : FRow->Number() < 2) {
    behind = false;
    ahead = true;
    ValidatePosition(Forward ? ndBackward : ndForward, FoundChanges);
    return false;
  }
  const int32_t number = FRow->Number() + (Forward ? 1 : -1);
  // A step's next rows follow it: a miss reads one read's length of runs
  // ahead, the row objects' read-ahead as before.
  const int32_t readAhead = FRowsetManager.MaxReadAheadBuffers();
  if (!LoadCurrentRow(number, direction, RunsReadAheadOfWalk(FRowsetManager), readAhead, FoundChanges)) return false;
  FBOF = FEOF = false;
  // ValidatePosition's first test asked alone: a row accepted where it is
  // leaves the position and both ends as they are, and the walk's setup is
  // for the rows a filter or a delete rejects.
  if (AcceptedWhereItIs(direction)) {
    FoundChanges = false;
    return true;
  }
  ValidatePosition(direction, FoundChanges);
  return !FoundChanges && !ahead;
}

bool TWYVRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  const int32_t last = BeginMove(FoundChanges);
  if (last == 0) return false;
  int32_t number = NewNumber;
  bool bof = false;
  bool eof = false;
  if (NewNumber <= 0) {
    number = 1;
    bof = true;
  } else if (NewNumber > last) {
    number = last;
    eof = true;
  }
  // A row a run holds is copied from it: how far a miss would read ahead
  // is not worked out (ReadAheadFor would find the row held and read
  // nothing ahead, and the peek would answer from the same run).
  if (const uint8_t* image = FRowsetManager.StoredImageInRun(number)) {
    FSparseReadAhead = false;
    ShowStoredImage(number, image);
    FBOF = bof;
    FEOF = eof;
    return true;
  }
  // The read-ahead is the run that starts at the row itself in the move's
  // direction.
  const int32_t readAhead = ReadAheadFor(number, Direction);
  // A row the cache of row objects does not hold is copied from its run's
  // bytes, without taking a row object for it. A move with a direction
  // whose next rows follow this one (the read-ahead worked out counts more
  // than the row itself) reads ahead as far as one read of runs goes
  // (about WYV_MAX_READ_RUN bytes), the rows it will not show among them:
  // each read of runs costs a change check (on disk a lock and a header
  // read) and a system call, where the bytes themselves cost little; a
  // filter's walk showing every third row read one run of a few dozen rows
  // per read. A move whose next row lies elsewhere (an index walk over
  // rows stored in another order, a sparse range) reads the run holding
  // its row once the table outgrows its runs: 64 KiB read for each such
  // row, evicting runs other rows of the walk were in, was most of a
  // walk's time.
  const int32_t runAhead = Direction != 0 && (readAhead > 1 || FStepsClose || FRowsetManager.FileWithinRuns())
                               ? std::max(readAhead, RunsReadAheadOfWalk(FRowsetManager))
                               : readAhead;
  if (!LoadCurrentRow(number, Direction, runAhead, readAhead, FoundChanges)) return false;
  FBOF = bof;
  FEOF = eof;
  return true;
}

bool TWYVRowsetNavigator::GotoCachedNumber(int32_t Number) {
  if (Number < 1 || Number > FRowsetManager.LastNumber() || FRowsetManager.RecordingChangeImage()) return false;
  auto* row = static_cast<TWYVRowsetRow*>(FRowsetManager.FindCachedBuffer(Number));
  if (row == nullptr || !row->LoadFlag() || row->Held()) return false;
  SetRow(row);
  FBOF = FEOF = false;
  return true;
}

void TWYVRowsetNavigator::GotoSequenceNumber(int32_t, bool& FoundChanges) { FoundChanges = false; }

int32_t TWYVRowsetNavigator::Search(TWYVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                    bool& FoundChanges) {
  const int32_t last = BeginMove(FoundChanges);
  if (last == 0) return 1;
  const int32_t readAhead = FRowsetManager.MaxReadAheadBuffers();
  for (int32_t i = 1; i <= last; ++i) {
    if (FetchRow(i, ndForward, readAhead, FoundChanges) == nullptr) return 1;
    bool equal = false;
    try {
      bool stop = false;
      if (FSearchRow->Status() != rsDeleted && TWYVNavigator::IsRowValid(i, ndForward, stop)) {
        SearchRowValues().SetRow(FSearchRow);
        equal = SearchRowValues().Compare(SearchValues, PartialLength, CaseInsensitive) == 0;
        if (equal || i == last) {
          SetRow(FSearchRow);
          FBOF = false;
          FEOF = !equal;
        }
      }
    } catch (...) {
      ReleaseSearchRow();
      throw;
    }
    ReleaseSearchRow();
    if (equal) return 0;
  }
  return 1;
}

// --- Writes ---------------------------------------------------------------------

TWYVRowsetRow* TWYVRowsetNavigator::FetchForUpdate(int32_t Number) {
  bool changes = false;
  TWYVRowsetRow* row = FRowsetManager.GetRow(Number, false, 0, 0, changes);
  if (row == nullptr)
    FRowsetManager.RaiseCorruptError(FormatPlaceholders(SCannotFindBufferRetrieval, {FRowsetManager.BufferName()}));
  FRowsetManager.NoteFetchedForChange();
  return row;
}

void TWYVRowsetNavigator::ReleaseUpdateRow() {
  if (FUpdateRowValues != nullptr) FUpdateRowValues->SetRow(nullptr);
  TWYVRowsetRow* row = FUpdateRow;
  FUpdateRow = nullptr;
  FRowsetManager.PutRow(row);
}

void TWYVRowsetNavigator::Insert(int32_t NewVersion, TWYVRowValues& NewValues, int32_t& NewNumber,
                                 int32_t& NewUpdateCounter) {
  FRowsetManager.MoveStateSerial();
  FUpdateRow = FRowsetManager.GetNextFreeRow();
  try {
    UpdateRowValues().SetRow(FUpdateRow);
    NewNumber = FUpdateRow->Number();
    FUpdateRow->SetVersion(NewVersion);
    FUpdateRow->IncUpdateCounter();
    NewUpdateCounter = FUpdateRow->UpdateCounter();
    if (FUpdateRow->Status() == rsReused) {
      NewValues.SetBlobBlockNumbers(*FUpdateRowValues);
      FUpdateRowValues->Clear();
      FUpdateRow->SetStatus(rsLive);
    } else {
      NewValues.ClearBlobBlockNumbers();
    }
    NewValues.SaveBlobStreams(NewVersion);
    FUpdateRowValues->Assign(NewValues);
    FUpdateRow->SetModified(true);
    FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), FUpdateRow->RowID()));
    FRowsetManager.SetLastVersion(FUpdateRow->Version());
    FRowsetManager.UpdateLastValues(*FUpdateRowValues);
    FRowsetManager.IncRowCount();
  } catch (...) {
    ReleaseUpdateRow();
    throw;
  }
  ReleaseUpdateRow();
}

void TWYVRowsetNavigator::Update(TWYVRowValues& ExistingValues, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  FRowsetManager.MoveStateSerial();
  FUpdateRow = FetchForUpdate(ExistingNumber);
  try {
    UpdateRowValues().SetRow(FUpdateRow);
    FUpdateRow->IncUpdateCounter();
    ExistingUpdateCounter = FUpdateRow->UpdateCounter();
    ExistingValues.SaveBlobStreams(FUpdateRow->Version());
    FUpdateRowValues->Assign(ExistingValues);
    FUpdateRow->SetModified(true);
  } catch (...) {
    ReleaseUpdateRow();
    throw;
  }
  ReleaseUpdateRow();
}

void TWYVRowsetNavigator::Delete(TWYVRowValues&, int32_t ExistingNumber, int32_t& ExistingUpdateCounter) {
  FRowsetManager.MoveStateSerial();
  FUpdateRow = FetchForUpdate(ExistingNumber);
  try {
    FUpdateRow->SetStatus(rsDeleted);
    FUpdateRow->IncUpdateCounter();
    ExistingUpdateCounter = FUpdateRow->UpdateCounter();
    FRowsetManager.SetNextFreeRow(*FUpdateRow);
    FRowsetManager.DecRowCount();
  } catch (...) {
    ReleaseUpdateRow();
    throw;
  }
  ReleaseUpdateRow();
}

void TWYVRowsetNavigator::Undelete(int32_t Number) {
  if (Number <= 0 || FRowsetManager.StoredNextFreeNumber() != Number)
    FRowsetManager.RaiseCorruptError(
        FormatPlaceholders(SInvalidNextFreePointer, {FRowsetManager.BufferName(), IntegerToString(Number)}));
  FUpdateRow = FetchForUpdate(Number);
  try {
    if (FUpdateRow->Status() != rsDeleted)
      FRowsetManager.RaiseCorruptError(
          FormatPlaceholders(SInvalidNextFreePointer, {FRowsetManager.BufferName(), IntegerToString(Number)}));
    const int32_t link = FUpdateRow->NextNumber();
    FUpdateRow->SetNextNumber(0);
    FUpdateRow->SetStatus(rsLive);
    FUpdateRow->IncUpdateCounter();
    FRowsetManager.SetNextFreeNumber(link);
    FRowsetManager.IncRowCount();
  } catch (...) {
    ReleaseUpdateRow();
    throw;
  }
  ReleaseUpdateRow();
}

}  // namespace wyv
