// The value of a table reference and its join stepping (see wyvcursorvalue.h).
#include "engine/local/exec/query/wyvcursorvalue.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvrememberedcast.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/exec/query/wyvquerydatabase.h"
#include "engine/local/exec/query/wyvquerymgr.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentree.h"
#include "platform/wyvprefetch.h"

namespace wyv {

int32_t FilterHandleOf(const TWYVExprToken& Token) {
  return int32_t(reinterpret_cast<intptr_t>(Token.FilterObject()));
}

void SetFilterHandle(TWYVExprToken& Token, int32_t Handle) {
  Token.SetFilterObject(reinterpret_cast<void*>(static_cast<intptr_t>(Handle)));
}

namespace {

std::span<TWYVExprToken* const> JoinsOf(const TWYVExprToken& TableRef) {
  return ClauseItems(TableRef.OptionalArgument(TableRefArgJoins));
}

TWYVSessionManager* SessionOf(TWYVLocalExprEvaluator& Evaluator, TWYVDatabaseManager* Manager) {
  TWYVQueryDatabase* database = QueryDatabaseOf(Evaluator, Manager);
  return database != nullptr ? database->QuerySessionManager() : nullptr;
}

// TWYVCursorValue::StretchRowsRead.
thread_local int64_t StretchRowsCounted = 0;

// The cursor's steps a stretch walk takes after a row the stretches did not
// answer before it asks for one again (rows cached as objects come in runs
// of their own), doubled after each refusal up to the most.
constexpr int32_t kStretchBackoffFirst = 16;
constexpr int32_t kStretchBackoffMost = 1024;

}  // namespace

int64_t TWYVCursorValue::StretchRowsRead() noexcept { return StretchRowsCounted; }

TWYVQueryDatabase* QueryDatabaseOf(TWYVLocalExprEvaluator& Evaluator, TWYVDatabaseManager* Manager) {
  TWYVEvaluatorSession* session = Evaluator.EvaluatorSession();
  return session != nullptr && Manager != nullptr ? session->QueryDatabase(Manager) : nullptr;
}

std::unique_ptr<TWYVLocalCursor> OpenQuerySourceCursor(const TWYVQueryTableSource& Source, std::u16string_view Name,
                                                       bool ReadOnly) {
  if (Source.Table == nullptr && Source.View == nullptr)
    throw EWYVGeneralException(u"Cursors on this kind of object are not part of this program");
  std::unique_ptr<TWYVCursor> opened;
  try {
    if (Source.View != nullptr) {
      opened = Source.View->OpenCursor(Name, ReadOnly, /*Indexed=*/false);
    } else {
      const bool readOnly = ReadOnly || Source.Table->BaseTable().ReadOnly();
      auto cursor = std::make_unique<TWYVLocalCursor>(*Source.Table, Name, readOnly, /*OpenExclusive=*/false,
                                                      &TWYVLocalFilterMaker::Shared());
      cursor->MapDefaultTableColumns();
      opened = std::move(cursor);
    }
  } catch (...) {
    // The manager is closed again (the cursor would have closed it when freed).
    TWYVVirtualTableManager* manager = Source.View != nullptr ? static_cast<TWYVVirtualTableManager*>(Source.View)
                                                              : static_cast<TWYVVirtualTableManager*>(Source.Table);
    try {
      manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
    } catch (...) {
      // The cursor's own failure is the one reported.
    }
    throw;
  }
  // A view's cursor is made by this layer's view query manager.
  auto* cursor = WYVExactOrDynamicCast<TWYVLocalCursor>(opened.get());
  if (cursor == nullptr) RaiseSessionOperationUnavailable(u"A query over a cursor that is not local");
  opened.release();
  return std::unique_ptr<TWYVLocalCursor>(cursor);
}

TWYVCursorValue::TWYVCursorValue(TWYVLocalExprEvaluator& EvaluatorToUse, int32_t CharacterSetToUse,
                                 TWYVExprToken& TableToken)
    : TWYVReferenceValue(CharacterSetToUse), FEvaluator(EvaluatorToUse), FToken(TableToken) {}

TWYVCursorValue::~TWYVCursorValue() {
  FActiveRow.reset();
  FCursor.reset();
  if (FDatabaseManager != nullptr) {
    try {
      FDatabaseManager->Close(/*ForceClose=*/false);
    } catch (...) {
      // A failing close was logged by the database; a destructor never raises.
    }
  }
}

void TWYVCursorValue::Open() {
  FLookup = false;
  FStretchEnd = 0;
  FTakenNumber = 0;
  if (FCursor != nullptr) {
    FCursor->Refresh();
    FOpenedRowCount = FCursor->RowCount();
    return;
  }
  TWYVEvaluatorContext* context = FEvaluator.Context();
  TWYVDatabaseManager* current = context != nullptr ? context->CurrentDatabaseManager() : nullptr;
  TWYVDatabaseManager* database = nullptr;
  if (!FToken.DatabaseName().empty()) {
    TWYVSessionManager* session = SessionOf(FEvaluator, current);
    if (session == nullptr) RaiseSessionOperationUnavailable(u"A database of another name");
    database = session->OpenDatabase(FToken.DatabaseName(), ltShared);
  } else {
    if (current == nullptr) RaiseSessionOperationUnavailable(u"A table outside a database");
    current->Open(ltShared);
    database = current;
  }
  try {
    TWYVQueryDatabase* query = QueryDatabaseOf(FEvaluator, database);
    if (query == nullptr) RaiseSessionOperationUnavailable(u"A table of a database that is not local");
    const TWYVQueryTableSource source = query->OpenQuerySource(FToken.SourceName(), FToken.Name());
    FCursor = OpenQuerySourceCursor(source, FToken.Name(), /*ReadOnly=*/false);
    FActiveRow = FCursor->CreateRow(/*CreateComputedColumns=*/true);
  } catch (...) {
    FActiveRow.reset();
    FCursor.reset();
    try {
      database->Close(/*ForceClose=*/false);
    } catch (...) {
      // The open's own failure is the one reported.
    }
    throw;
  }
  FDatabaseManager = database;
  FOpenedRowCount = FCursor->RowCount();
  FCursor->First();
  FCursor->LoadCurrentRow(*FActiveRow);
}

void TWYVCursorValue::ShowCurrentRun() {
  FStretchEnd = 0;
  FTakenNumber = 0;
  if (FCursor == nullptr) return;
  bool due = false;
  for (int32_t i = 0; i < FCursor->NumViewManagers(); ++i) {
    auto* view = dynamic_cast<TWYVQueryManager*>(FCursor->ViewManager(i));
    if (view != nullptr && view->RunDue()) due = true;
  }
  if (!due) return;
  // A view's result table runs its query through the cursor's refresh.
  FCursor->Refresh();
  bool live = false;
  for (int32_t i = 0; i < FCursor->NumViewManagers(); ++i) {
    auto* view = dynamic_cast<TWYVQueryManager*>(FCursor->ViewManager(i));
    if (view == nullptr || !view->RunDue()) continue;
    live = true;
    view->CountRun();
  }
  if (live) FCursor->Refilter();
  FOpenedRowCount = FCursor->RowCount();
}

TWYVValue& TWYVCursorValue::GetReferencedValue() {
  if (FCursor == nullptr || FActiveRow == nullptr)
    RaiseError(WYV_ERR_CURSOR, SCursorStatementError,
               {FToken.Name(), IntegerToString(FToken.Line()), IntegerToString(FToken.Col()), SCursorClosed});
  return *FActiveRow->Values().Items(0);
}

// ---- This table ----------------------------------------------------------------------------

void TWYVCursorValue::LoadRow() {
  if (FLookup) {
    const bool inside = FLookupAt >= 0 && FLookupAt < int32_t(FLookupRows.size());
    FCursor->LoadRowNumber(inside ? FLookupRows[size_t(FLookupAt)] : 0, *FActiveRow);
    return;
  }
  FCursor->LoadCurrentRow(*FActiveRow);
}

bool TWYVCursorValue::AtEnd() { return FLookup ? FLookupAt >= int32_t(FLookupRows.size()) : FCursor->GetEOF(); }
bool TWYVCursorValue::AtStart() { return FLookup ? FLookupAt < 0 : FCursor->GetBOF(); }

void TWYVCursorValue::LookupFrom(int32_t Position, int32_t Step) {
  const int32_t count = int32_t(FLookupRows.size());
  // Already past the last row (stepped on again): the row loaded on
  // getting there is still the active one.
  if (Step > 0 && Position > count) {
    FLookupAt = count;
    return;
  }
  // Stepped forward off the last row, which it stood on: the joined row is
  // left as it is. Nothing reads a joined table's row once its rows have
  // run out: the odometer restarts the join (FirstRow, LastRow) before the
  // next combination is read, or the production ends.
  if (Step > 0 && Position == count && count > 0 && FLookupAt == count - 1) {
    FLookupAt = count;
    return;
  }
  for (int32_t i = Position; i >= 0 && i < count; i += Step) {
    if (FCursor->LoadQueryFilterRow(FLookupFilter, FLookupRows[size_t(i)], *FActiveRow)) {
      FLookupAt = i;
      return;
    }
  }
  FLookupAt = Step > 0 ? count : -1;
  FCursor->LoadRowNumber(0, *FActiveRow);
}

bool TWYVCursorValue::RowCheckHolds() {
  if (FRowCheck == nullptr) return true;
  FEvaluator.Evaluate(FRowCheck);
  TWYVValue* value = FRowCheck->Value();
  return value != nullptr && !value->Null() && value->AsBoolean();
}

void TWYVCursorValue::PadCheckedEnd(bool Ended) {
  // The walk over the unfiltered rows leaves the last row tried loaded.
  if (Ended && FRowCheck != nullptr) FCursor->LoadRowNumber(0, *FActiveRow);
}

void TWYVCursorValue::PadRows(bool WantProgress, bool& Continue, bool Last) {
  FPaddedByJoin = true;
  PadJoined(WantProgress, Continue, Last);
}

void TWYVCursorValue::PadJoined(bool WantProgress, bool& Continue, bool Last) {
  FCursor->LoadRowNumber(0, *FActiveRow);
  FPadded = true;
  // Each join brings in a later table of the FROM list: the recursion is
  // no deeper than the FROM list is long.
  const int32_t count = int32_t(JoinsOf(FToken).size());
  for (int32_t i = 0; i < count && Continue; ++i) {
    TWYVExprToken* join = JoinsOf(FToken)[size_t(i)];
    if (join == nullptr) continue;
    if (join->TokenOperator() == toLEFTOUTERJOIN)
      JoinFirst(i, WantProgress, Continue, Last);
    else
      JoinedValue(i).PadRows(WantProgress, Continue, Last);
  }
}

const uint8_t* TWYVCursorValue::TakeNextInStretch(int32_t& Number) {
  if (!FStretchWalk || HasJoins() || FLookup || FRowCheck != nullptr || FPadded || FStretchRefused > 0) {
    StandOnTaken();
    return nullptr;
  }
  int32_t number = FTakenNumber;
  if (number == 0 && FStretchEnd > 0) number = FStretchAt;
  if (number == 0) {
    number = FCursor->RowNumber();
    if (number < 1 || FCursor->GetEOF()) return nullptr;
  }
  for (;;) {
    number = NextStretchRow(number);
    if (number == 0) {
      StandOnTaken();
      return nullptr;
    }
    if (number < FStretchFirst || number >= FStretchEnd) {
      // The next stretch's read may replace the images taken so far.
      StandOnTaken();
      int32_t count = 0;
      FStretchImages = FCursor->PeekStretch(number, count, FStretchFiltered);
      if (FStretchImages == nullptr) {
        FStretchEnd = 0;
        StretchRefused();
        return nullptr;
      }
      FStretchBackoff = 0;
      FStretchFirst = number;
      FStretchEnd = number + count;
      FStretchSize = FCursor->StretchImageSize();
    }
    const uint8_t* image = FStretchImages + int64_t(number - FStretchFirst) * FStretchSize;
    PrefetchShownAhead();
    // A row of another status is passed over as NextValid passes it.
    if (image[RowStatusOffset] != 0) continue;
    FTakenNumber = number;
    FTakenImage = image;
    Number = number;
    ++StretchRowsCounted;
    return image;
  }
}

void TWYVCursorValue::StandOnTaken() {
  if (FTakenNumber == 0) return;
  const int32_t number = FTakenNumber;
  FTakenNumber = 0;
  FCursor->StandOnStretchRow(number, FTakenImage);
  FStretchAt = number;
  FCursor->LoadCurrentRow(*FActiveRow);
}

void TWYVCursorValue::StretchRefused() noexcept {
  FStretchBackoff = std::min(std::max(FStretchBackoff * 2, kStretchBackoffFirst), kStretchBackoffMost);
  FStretchRefused = FStretchBackoff;
}

int32_t TWYVCursorValue::NextStretchRow(int32_t Number) {
  if (!FStretchFiltered || !FCursor->FiltersInEffect()) return Number + 1;
  const TWYVSparseBitmap& bitmap = FCursor->FilterBitmap();
  // The list holds every set row of (FShownFrom, FShownLast] not yet passed
  // under one build of the filters; a walk that went back below it or on
  // past it, or a build since, lists again from Number.
  if (FShownGeneration != FCursor->RangeGeneration() || Number < FShownFrom ||
      (Number >= FShown.Last() && !FShownEnded)) {
    FShownGeneration = FCursor->RangeGeneration();
    FShownFrom = Number;
    FShown.Restart(Number);
    FShownEnded = false;
  }
  FShown.PassTo(Number);
  // More listed, the rest kept at the front, while the row kShownAhead on
  // (PrefetchShownAhead's) is not listed.
  if (FShown.Ahead() <= kShownAhead && !FShownEnded) {
    FShownFrom = Number;
    FShownEnded = !FShown.ListMore(bitmap, Number);
  }
  return FShown.Ahead() > 0 ? FShown.Row(0) : 0;
}

const uint8_t* TWYVCursorValue::StretchImageAhead(int32_t Rows) const noexcept {
  if (FTakenNumber == 0 || FStretchEnd == 0) return nullptr;
  int32_t number = FTakenNumber + Rows;
  if (FStretchFiltered) {
    if (Rows >= FShown.Ahead() || FShown.Row(0) != FTakenNumber) return nullptr;
    number = FShown.Row(Rows);
  }
  if (number < FStretchFirst || number >= FStretchEnd) return nullptr;
  return FStretchImages + int64_t(number - FStretchFirst) * FStretchSize;
}

void TWYVCursorValue::PrefetchShownAhead() const noexcept {
  if (!FStretchFiltered || kShownAhead >= FShown.Ahead()) return;
  const int32_t ahead = FShown.Row(kShownAhead);
  if (ahead >= FStretchFirst && ahead < FStretchEnd)
    platform::PrefetchForRead(FStretchImages + int64_t(ahead - FStretchFirst) * FStretchSize);
}

bool TWYVCursorValue::NextInStretch() {
  StandOnTaken();
  if (FStretchRefused > 0) {
    --FStretchRefused;
    NextValid();
    return !AtEnd();
  }
  // Within a stretch the cursor stands on the row last stood on from it.
  int32_t number = FStretchEnd > 0 ? FStretchAt : FCursor->RowNumber();
  // Rows the stretches hold: a deleted one is passed over as the cursor's
  // step passes it; another row's status is tested on the loaded row as
  // NextValid tests it. The first row they cannot answer is the step's.
  while (FStretchEnd > 0 || (number > 0 && !FCursor->GetEOF())) {
    number = NextStretchRow(number);
    if (number == 0) break;
    if (number < FStretchFirst || number >= FStretchEnd) {
      int32_t count = 0;
      FStretchImages = FCursor->PeekStretch(number, count, FStretchFiltered);
      if (FStretchImages == nullptr) {
        FStretchEnd = 0;
        StretchRefused();
        break;
      }
      FStretchBackoff = 0;
      FStretchFirst = number;
      FStretchEnd = number + count;
      FStretchSize = FCursor->StretchImageSize();
    }
    const uint8_t* image = FStretchImages + int64_t(number - FStretchFirst) * FStretchSize;
    PrefetchShownAhead();
    if (image[RowStatusOffset] == rsDeleted) continue;
    FCursor->StandOnStretchRow(number, image);
    FStretchAt = number;
    ++StretchRowsCounted;
    FCursor->LoadCurrentRow(*FActiveRow);
    if (FActiveRow->Status() == 0) return true;
  }
  FStretchEnd = 0;
  NextValid();
  return !AtEnd();
}

void TWYVCursorValue::FirstValid() {
  FStretchEnd = 0;
  FTakenNumber = 0;
  if (FLookup) return LookupFrom(0, 1);
  FCursor->First();
  LoadRow();
  while ((FActiveRow->Status() != 0 || !RowCheckHolds()) && !AtEnd()) {
    FCursor->Next();
    LoadRow();
  }
  PadCheckedEnd(AtEnd());
}

void TWYVCursorValue::LastValid() {
  FStretchEnd = 0;
  FTakenNumber = 0;
  if (FLookup) return LookupFrom(int32_t(FLookupRows.size()) - 1, -1);
  FCursor->Last();
  LoadRow();
  while ((FActiveRow->Status() != 0 || !RowCheckHolds()) && !AtStart()) {
    FCursor->Prior();
    LoadRow();
  }
  PadCheckedEnd(AtStart());
}

void TWYVCursorValue::NextValid() {
  FStretchEnd = 0;
  FTakenNumber = 0;
  if (FLookup) return LookupFrom(std::min(FLookupAt, int32_t(FLookupRows.size())) + 1, 1);
  do {
    FCursor->Next();
    LoadRow();
  } while ((FActiveRow->Status() != 0 || !RowCheckHolds()) && !AtEnd());
  PadCheckedEnd(AtEnd());
}

void TWYVCursorValue::PriorValid() {
  FStretchEnd = 0;
  FTakenNumber = 0;
  if (FLookup) return LookupFrom(std::max(FLookupAt, int32_t(0)) - 1, -1);
  do {
    FCursor->Prior();
    LoadRow();
  } while ((FActiveRow->Status() != 0 || !RowCheckHolds()) && !AtStart());
  PadCheckedEnd(AtStart());
}

void TWYVCursorValue::CheckProgress(bool WantProgress, bool& Continue) {
  if (!WantProgress) return;
  TWYVEvaluatorContext* context = FEvaluator.Context();
  TWYVDatabaseManager* database = context != nullptr ? context->CurrentDatabaseManager() : FDatabaseManager;
  // Asked once per outer row: the session of the last database asked is
  // kept (a database manager belongs to one session for its life).
  if (database != FProgressDatabase) {
    FProgressSession = SessionOf(FEvaluator, database);
    FProgressDatabase = database;
  }
  if (FProgressSession != nullptr) Continue = FProgressSession->CheckProgressInterval();
}

// ---- Joins -----------------------------------------------------------------------------------

bool TWYVCursorValue::HasJoins() const { return !JoinsOf(FToken).empty(); }

bool TWYVCursorValue::IsDriver() const {
  const TWYVExprToken* from = FToken.UpperToken();
  return from != nullptr && from->NumArguments() > 0 && from->OptionalArgument(0) == &FToken;
}

TWYVCursorValue& TWYVCursorValue::JoinedValue(int32_t Index) const {
  TWYVExprToken* join = JoinsOf(FToken)[size_t(Index)];
  TWYVExprToken* target = join != nullptr ? join->TargetToken() : nullptr;
  if (target != nullptr && target->Value() == nullptr) FEvaluator.BindToken(*target);
  auto* value = target != nullptr ? TWYVCursorValue::Of(target->Value()) : nullptr;
  if (value == nullptr || value->FCursor == nullptr)
    RaiseError(WYV_ERR_CURSOR, SCursorStatementError,
               {target != nullptr ? target->Name() : FToken.Name(), IntegerToString(FToken.Line()),
                IntegerToString(FToken.Col()), SCursorClosed});
  return *value;
}

bool TWYVCursorValue::JoinRefersToEarlierJoin(int32_t Index) const {
  std::span<TWYVExprToken* const> joins = JoinsOf(FToken);
  const TWYVExprToken* join = joins[size_t(Index)];
  for (int32_t earlier = 0; earlier < Index; ++earlier) {
    const TWYVExprToken* other = joins[size_t(earlier)];
    if (other != nullptr && other->TargetToken() != nullptr && JoinRefersToTable(join, other->TargetToken()))
      return true;
  }
  return false;
}

bool TWYVCursorValue::JoinFirst(int32_t Index, bool WantProgress, bool& Continue, bool Last) {
  TWYVExprToken& join = *JoinsOf(FToken)[size_t(Index)];
  TWYVCursorValue& target = JoinedValue(Index);
  target.FLookup = false;
  target.FRowCheck = nullptr;
  if (join.TokenOperator() != toCROSSJOIN) {
    const int32_t filter = FilterHandleOf(join);
    // A join left without a filter for its correlated subquery tests its
    // condition on each row.
    if (filter == 0 && join.OptionalArgument(0) != nullptr && ContainsCorrelatedQuery(join.OptionalArgument(0)))
      target.FRowCheck = join.OptionalArgument(0);
    if (filter != 0 && !Last && target.FCursor->QueryFilterIndexRows(filter, target.FLookupRows)) {
      target.FLookup = true;
      target.FLookupFilter = filter;
      target.FLookupAt = -1;
    } else if (filter != 0 && !target.FCursor->ActivateQueryFilter(filter, WantProgress)) {
      Continue = false;
      return true;
    }
  }
  const bool found = Last ? target.LastRow(WantProgress, Continue) : target.FirstRow(WantProgress, Continue);
  return found || join.TokenOperator() == toLEFTOUTERJOIN;
}

bool TWYVCursorValue::JoinAll(bool WantProgress, bool& Continue, bool Last) {
  bool all = true;
  const int32_t count = int32_t(JoinsOf(FToken).size());
  for (int32_t i = 0; i < count && Continue; ++i) {
    if (JoinsOf(FToken)[size_t(i)] == nullptr) continue;
    if (!JoinFirst(i, WantProgress, Continue, Last)) all = false;
  }
  return all;
}

bool TWYVCursorValue::LoopFromCurrent(bool WantProgress, bool& Continue, bool Backward) {
  bool result = false;
  while (Continue && !(Backward ? AtStart() : AtEnd())) {
    result = JoinAll(WantProgress, Continue, Backward);
    if (result) return true;
    if (Backward)
      PriorValid();
    else
      NextValid();
    CheckProgress(WantProgress, Continue);
  }
  return result;
}

bool TWYVCursorValue::FirstRow(bool WantProgress, bool& Continue) {
  FPadded = false;
  FPaddedByJoin = false;
  FirstValid();
  if (AtEnd()) {
    if (!IsDriver()) PadJoined(WantProgress, Continue, /*Last=*/false);
    return false;
  }
  if (!HasJoins()) return true;
  // No row whose joins hold: an outer join shows this table padded (not
  // the last row tried).
  const bool found = LoopFromCurrent(WantProgress, Continue, /*Backward=*/false);
  if (!found && !IsDriver()) PadJoined(WantProgress, Continue, /*Last=*/false);
  return found;
}

bool TWYVCursorValue::LastRow(bool WantProgress, bool& Continue) {
  FPadded = false;
  FPaddedByJoin = false;
  LastValid();
  if (AtStart()) {
    if (!IsDriver()) PadJoined(WantProgress, Continue, /*Last=*/true);
    return false;
  }
  if (!HasJoins()) return true;
  const bool found = LoopFromCurrent(WantProgress, Continue, /*Backward=*/true);
  if (!found && !IsDriver()) PadJoined(WantProgress, Continue, /*Last=*/true);
  return found;
}

bool TWYVCursorValue::AdvanceJoin(int32_t Index, bool WantProgress, bool& Continue, bool Backward) {
  if (Index < 0) return false;
  TWYVExprToken* join = JoinsOf(FToken)[size_t(Index)];
  if (join == nullptr) return AdvanceJoin(Index - 1, WantProgress, Continue, Backward);
  TWYVCursorValue& target = JoinedValue(Index);
  if (Backward ? target.PriorRow(WantProgress, Continue) : target.NextRow(WantProgress, Continue)) return true;
  if (!AdvanceJoin(Index - 1, WantProgress, Continue, Backward)) return false;
  // A padded table's inner and cross joins stay padded with it.
  if (FPadded && join->TokenOperator() != toLEFTOUTERJOIN) {
    target.PadRows(WantProgress, Continue, Backward);
    return true;
  }
  // The restart keeps the join filter activated for this row; no condition
  // of this join may depend on a table an earlier join of the list brings.
  assert(!JoinRefersToEarlierJoin(Index));
  const bool found = Backward ? target.LastRow(WantProgress, Continue) : target.FirstRow(WantProgress, Continue);
  return found || join->TokenOperator() == toLEFTOUTERJOIN;
}

bool TWYVCursorValue::NextRow(bool WantProgress, bool& Continue) {
  // Padded with the table that joins it: one all-NULL row, no other; only
  // its outer joins may step on.
  if (FPaddedByJoin)
    return HasJoins() && AdvanceJoin(int32_t(JoinsOf(FToken).size()) - 1, WantProgress, Continue, /*Backward=*/false);
  if (!HasJoins()) {
    if (FStretchWalk && !FLookup && FRowCheck == nullptr && !FPadded) return NextInStretch();
    NextValid();
    return !AtEnd();
  }
  if (AdvanceJoin(int32_t(JoinsOf(FToken).size()) - 1, WantProgress, Continue, /*Backward=*/false)) return true;
  NextValid();
  CheckProgress(WantProgress, Continue);
  return LoopFromCurrent(WantProgress, Continue, /*Backward=*/false);
}

bool TWYVCursorValue::PriorRow(bool WantProgress, bool& Continue) {
  if (FPaddedByJoin)
    return HasJoins() && AdvanceJoin(int32_t(JoinsOf(FToken).size()) - 1, WantProgress, Continue, /*Backward=*/true);
  if (!HasJoins()) {
    PriorValid();
    return !AtStart();
  }
  if (AdvanceJoin(int32_t(JoinsOf(FToken).size()) - 1, WantProgress, Continue, /*Backward=*/true)) return true;
  PriorValid();
  CheckProgress(WantProgress, Continue);
  return LoopFromCurrent(WantProgress, Continue, /*Backward=*/true);
}

bool TWYVCursorValue::RefreshRow(bool WantProgress, bool& Continue) {
  FStretchEnd = 0;
  FTakenNumber = 0;
  LoadRow();
  if (AtEnd()) {
    if (!IsDriver()) JoinAll(WantProgress, Continue, /*Last=*/false);
    return false;
  }
  if (!HasJoins()) return true;
  return LoopFromCurrent(WantProgress, Continue, /*Backward=*/false);
}

}  // namespace wyv
