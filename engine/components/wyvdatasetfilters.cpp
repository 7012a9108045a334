// The engine's dataset: the expression and event filters, FindRecord, and
// the searches of Locate and Lookup (see wyvdataset.h).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdataset.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"

namespace wyv {

// ---- Filters ------------------------------------------------------------------------------

int32_t TWYVDataSet::MakeExpressionFilter(std::u16string_view Text, uint32_t Options) {
  // Handle 0 means no expression filter, so empty text makes ReplaceExpressionFilter drop the old
  // filter and activate nothing.
  if (Text.empty()) return 0;
  int32_t handle = 0;
  try {
    handle = FHandle->CreateFilter(Text, /*CaseInsensitiveMatch=*/(Options & foCaseInsensitive) != 0,
                                   /*NoPartialMatch=*/(Options & foNoPartialCompare) != 0,
                                   /*OptimizationCosts=*/true);
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
    return 0;
  }
  return handle;
}

// Swaps the cursor's expression filter for NewHandle, where 0 removes it. The new filter is
// activated if Filtered() or FInternalFiltered is already set, so callers store their flag before
// they come here.
void TWYVDataSet::ReplaceExpressionFilter(int32_t NewHandle) {
  try {
    const int32_t previous = FExprFilterHandle;
    if (Filtered() || FInternalFiltered) CursorPosChanged();
    FExprFilterHandle = NewHandle;
    if (previous != 0) FHandle->DropFilter(previous);
    if ((Filtered() || FInternalFiltered) && NewHandle != 0) FHandle->ActivateFilter(NewHandle);
  } catch (...) {
    // Failing to remove a filter is ignored; failing to install one is raised.
    if (NewHandle == 0) return;
    RaiseComponentError();
  }
}

double TWYVDataSet::CursorFilterTime() {
  double time = 0;
  Guarded([&] { time = FHandle->FilterExecutionTime(); });
  return time;
}

void TWYVDataSet::BindFilterRecord(bool Bind) {
  if (FHandle == nullptr) return;
  if (Bind) {
    FHandle->OnFilterRow = [this](bool& Accept) { FilterRecordCallback(Accept); };
    FHandle->SetFilterRow(&BufferRow(FFilterRecordBuffer));
  } else {
    FHandle->OnFilterRow = nullptr;
    FHandle->SetFilterRow(nullptr);
  }
}

// Runs inside the cursor's row test. In dsFilter state the event's field reads go to the filter
// record rather than the active one. A handler that leaves Accept alone keeps the row, and its
// exception is reported here instead of unwinding through the cursor, so the old state is still
// restored.
void TWYVDataSet::FilterRecordCallback(bool& Accept) {
  const TDataSetState old = SetTempState(dsFilter);
  Accept = true;
  try {
    if (OnFilterRecord()) OnFilterRecord()(this, Accept);
  } catch (...) {
    ApplicationHandleException();
  }
  RestoreState(old);
}

// Builds the expression filter anew from the stored text and options, then adds the event filter
// if a handler is assigned.
void TWYVDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  ReplaceExpressionFilter(MakeExpressionFilter(Filter(), FilterOptions()));
  FFilterExecutionTime += CursorFilterTime();
  if (OnFilterRecord()) BindFilterRecord(true);
}

void TWYVDataSet::DeactivateFilters(bool IgnoreErrors) {
  if (FHandle == nullptr) return;
  BindFilterRecord(false);
  if (FExprFilterHandle == 0) return;
  try {
    // The filter is switched off but not dropped: FExprFilterHandle keeps it until the next
    // ActivateFilters replaces and drops it.
    FHandle->DeactivateFilter(FExprFilterHandle);
  } catch (...) {
    if (!IgnoreErrors) RaiseComponentErrorUnlessAbort();
  }
}

void TWYVDataSet::SetFilterData(std::u16string_view Text, uint32_t Options) {
  if (Active() && Filtered()) {
    CheckBrowseMode();
    if (Text != Filter() || Options != FilterOptions()) {
      // Made before anything is stored, so an expression that raises an error here leaves the old
      // filter, text and options in force.
      const int32_t handle = MakeExpressionFilter(Text, Options);
      FFilterExecutionTime = 0;
      ReplaceExpressionFilter(handle);
      FFilterExecutionTime = CursorFilterTime();
    }
  }
  TDataSet::SetFilterText(Text);
  TDataSet::SetFilterOptions(Options);
  if (Active() && Filtered()) First();
}

void TWYVDataSet::SetFilterText(std::u16string_view Value) { SetFilterData(Value, FilterOptions()); }

void TWYVDataSet::SetFilterOptions(uint32_t Value) {
  // The text is copied: the routine stores the options after comparing.
  const std::u16string text = Filter();
  SetFilterData(text, Value);
}

void TWYVDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) {
    TDataSet::SetFiltered(Value);
    if (Value) {
      ActivateFilters();
    } else {
      DeactivateFilters(/*IgnoreErrors=*/false);
    }
  }
  // Runs even when the value is unchanged, so setting Filtered on an open dataset goes to the
  // first record either way.
  First();
}

void TWYVDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  // Without an active filter the handler is just stored; ActivateFilters binds it when filtering
  // is switched on.
  if (!Active() || !Filtered()) {
    TDataSet::SetOnFilterRecord(std::move(Value));
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(Value));
  BindFilterRecord(static_cast<bool>(OnFilterRecord()));
  First();
}

// Switches the filters on for a search without touching Filtered(). Unlike SetFiltered it does not
// go to First, so FindRecord can start from the current record and keep the one it finds.
void TWYVDataSet::SetInternalFiltered(bool Value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (Value == FInternalFiltered) return;
  FInternalFiltered = Value;
  if (Value) {
    ActivateFilters();
  } else {
    DeactivateFilters(/*IgnoreErrors=*/false);
  }
}

// ---- FindRecord ---------------------------------------------------------------------------

bool TWYVDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // Marking the position as changed makes UpdateCursorPos really put the cursor on the active
  // record, from which Next or Prior then searches.
  CursorPosChanged();
  UpdateCursorPos();
  bool switchedOn = false;
  bool found = false;
  try {
    if (!Filtered()) {
      // Set before the call so that an activation failing halfway is undone in the outer handler.
      switchedOn = true;
      SetInternalFiltered(true);
    }
    try {
      if (GoForward) {
        // With the filters on, a single move lands on a matching row: FindRecord(true, true) goes
        // to the first match, FindRecord(false, false) to the previous one.
        if (Restart) FHandle->First(); else FHandle->Next();
        found = !FHandle->EoF();
      } else {
        if (Restart) FHandle->Last(); else FHandle->Prior();
        found = !FHandle->BoF();
      }
      if (found) {
        // The found row is loaded; the filters switched off below keep the
        // cursor on it (a remote cursor's request carries the row it stands
        // on, also after a move inside its cache).
        TRecordBuffer scratch = TempBuffer();
        LoadCurrentRowInto(scratch);
        // Right after First or Last the cursor stands on the row with one
        // flag set; the records resync from a cursor on the row itself.
        if (FHandle->BoF() != FHandle->EoF())
          FHandle->SetToBookmark(DecodeBookmarkInto(scratch + BookmarkOffset(), /*Second=*/false));
      }
    } catch (...) {
      found = false;
      RaiseComponentErrorUnlessAbort();
    }
  } catch (...) {
    if (switchedOn) {
      try {
        SetInternalFiltered(false);
      } catch (...) {
        // The search's own error is the one reported.
      }
    }
    throw;
  }
  // The filters go off before Resync, so the records around the found one are read without them.
  if (switchedOn) SetInternalFiltered(false);
  if (found) {
    Resync(rmExact | rmCenter);
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

// ---- Locate and Lookup --------------------------------------------------------------------

bool TWYVDataSet::SearchRecord(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                               uint32_t Options) {
  CheckBrowseMode();
  // The search moves the cursor away from the active record. Marking this lets Lookup leave it
  // there without a resync.
  CursorPosChanged();
  if (KeyFields.find_first_not_of(u" \t\r\n") == std::u16string_view::npos) DatabaseError(SNoLocateFields);
  bool found = false;
  try {
    std::unique_ptr<TWYVMappedCursorColumns> columns = FHandle->GetColumnsForNames(KeyFields);
    TWYVContainedCursorColumnValues values(*columns);
    // With three columns and two values n is 2: the third column gets no value here, and a partial
    // match applies to the second. Surplus values are ignored.
    const int32_t n = std::min(int32_t(KeyValues.size()), columns->Count());
    for (int32_t i = 0; i < n; ++i) values.Items(i)->AsVariant(KeyValues[size_t(i)]);
    // 0 asks for a full match. With loPartialKey and a last value of "Smi" it becomes 3; a last
    // column that is neither character nor CLOB leaves it 0.
    int32_t partialLength = 0;
    if ((Options & loPartialKey) != 0 && n > 0) {
      TWYVColumn* source = columns->GetCursorColumn(n - 1)->SourceColumn();
      const bool text = source != nullptr && (source->DataType() == tcCharacter ||
                                              (source->DataType() == tcLob && source->SubType() == subClob));
      if (text) partialLength = int32_t(values.Items(n - 1)->AsString().size());
    }
    found = FHandle->Locate(*columns, values, partialLength,
                            /*CaseInsensitive=*/(Options & loCaseInsensitive) != 0);
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
    return false;
  }
  return found;
}

bool TWYVDataSet::Locate(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues, uint32_t Options) {
  DoBeforeScroll();
  const bool found = SearchRecord(KeyFields, KeyValues, Options);
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

Variant TWYVDataSet::Lookup(std::u16string_view KeyFields, const std::vector<Variant>& KeyValues,
                            std::u16string_view ResultField) {
  Variant result = Variant::Null();
  if (!SearchRecord(KeyFields, KeyValues, 0)) return result;
  // The found row is read into a scratch record, so the active record's buffer stays as it is.
  TRecordBuffer scratch = TempBuffer();
  SetCalcBuffer(scratch);
  const TDataSetState old = SetTempState(dsCalcFields);
  try {
    Guarded([&] { FHandle->GetCurrentRow(BufferRow(scratch), /*LockIt=*/false); });
    GetCalcFields(scratch);
    // Set again so that FieldByName reads scratch, whatever GetCalcFields left as the calculation
    // buffer.
    SetCalcBuffer(scratch);
    result = FieldByName(ResultField).Value();
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return result;
}

}  // namespace wyv
