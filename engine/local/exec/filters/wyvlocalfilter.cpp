/*
 * Base behaviour of a cursor's row filter: it keeps a bitmap of passing rows and the navigators
 * used to fill it. Evaluate goes through the owning list if there is one, otherwise it sizes the
 * bitmap and calls Update. Row changes then adjust single bits through ValidateRow, UpdateRow and
 * DeleteRow. Navigators are borrowed from the table's spares or made on demand, and go back when
 * the filter is detached or destroyed. Between Detach and Rebind there is no cursor, so methods
 * that reach the table must not be called.
 */
#include "engine/local/exec/filters/wyvlocalfilter.h"

#include <memory>
#include <typeinfo>
#include <utility>

#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/filters/wyvfilternav.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

TWYVLocalFilter::TWYVLocalFilter(TWYVLocalCursor& OwnerCursor) : FCursor(&OwnerCursor) {
  FIndexNavigators.resize(size_t(std::max(0, OwnerCursor.TableManager().IndexNavigatorCount())));
}

TWYVLocalFilter::~TWYVLocalFilter() { ReleaseNavigators(); }

// Moving out leaves the slots null but keeps their number, so a rebound filter fetches navigators
// afresh. With no cursor there is nothing to return, which lets the destructor run after Detach.
void TWYVLocalFilter::ReleaseNavigators() noexcept {
  if (FCursor == nullptr) return;
  TWYVTableManager& table = FCursor->TableManager();
  for (auto& navigator : FIndexNavigators)
    if (navigator != nullptr) table.KeepSpareNavigator(std::unique_ptr<TWYVIndexNavigator>(std::move(navigator)));
  if (FRowsetNavigator != nullptr)
    table.KeepSpareNavigator(std::unique_ptr<TWYVRowsetNavigator>(std::move(FRowsetNavigator)));
}

void TWYVLocalFilter::Detach() noexcept {
  // Needs FCursor, so it runs before the pointer is dropped at the end.
  ReleaseNavigators();
  try {
    // SetActive is virtual and an override may throw; an exception leaving this noexcept method
    // would end the process.
    SetActive(false);
  } catch (...) {
    FActive = false;
  }
  FActive = false;
  FBitmap.ClearBits();
  FBitmap.SetBitCount(0);
  FPosition = 0;
  FDependencies = false;
  FOwnerList = nullptr;
  FCursor = nullptr;
}

void TWYVLocalFilter::SetActive(bool Value) {
  FActive = Value;
  if (!Value) FBitmap.ClearBits();
}

void TWYVLocalFilter::Assign(TWYVCursorFilter&) {}

bool TWYVLocalFilter::Evaluate(int32_t BitCount, int32_t IndexNumber, bool WantProgress) {
  if (FOwnerList != nullptr) return FOwnerList->Evaluate(*this, BitCount, IndexNumber, WantProgress);
  // An inactive filter or an empty table counts as success and leaves the bitmap as it was.
  if (!FActive || BitCount <= 0) return true;
  FBitmap.SetBitCount(BitCount);
  return Update(foNone, IndexNumber, WantProgress);
}

// Without a session there is nobody to ask for a stop, so work goes on.
bool TWYVLocalFilter::ReportProgress(int32_t Percent) {
  TWYVLocalSessionServices* session = FCursor->TableManager().SessionManager();
  return session == nullptr || session->SessionSetProgress(Percent);
}

bool TWYVLocalFilter::CheckRow(TWYVRowValues&) { return true; }

// Grows the bitmap for a row past its end, and never shrinks it.
void TWYVLocalFilter::RaiseBitCount(int32_t RowNumber) {
  if (FBitmap.BitCount() < RowNumber) FBitmap.SetBitCount(RowNumber);
}

bool TWYVLocalFilter::ValidateRow(int32_t RowNumber, TWYVRowValues& RowValues) {
  RaiseBitCount(RowNumber);
  const bool passes = CheckRow(RowValues);
  if (passes)
    FBitmap.SetBit(RowNumber);
  else
    FBitmap.ClearBit(RowNumber);
  return passes;
}

// Sets the bit without asking CheckRow, unlike ValidateRow, so the row passes whatever its values.
void TWYVLocalFilter::UpdateRow(int32_t RowNumber, TWYVRowValues&) {
  RaiseBitCount(RowNumber);
  FBitmap.SetBit(RowNumber);
}

void TWYVLocalFilter::DeleteRow(int32_t RowNumber) {
  RaiseBitCount(RowNumber);
  FBitmap.ClearBit(RowNumber);
}

TWYVFilterRowsetNavigator& TWYVLocalFilter::RowsetNavigator() {
  if (FRowsetNavigator == nullptr) {
    TWYVTableManager& table = FCursor->TableManager();
    if (std::unique_ptr<TWYVRowsetNavigator> spare = table.TakeSpareRowsetNavigator(typeid(TWYVFilterRowsetNavigator))) {
      // The cast relies on the typeid passed above, which asks the table for a spare of this
      // class. Rebind then points it at this filter instead of its former one.
      FRowsetNavigator.reset(static_cast<TWYVFilterRowsetNavigator*>(spare.release()));
      FRowsetNavigator->Rebind(*this);
    } else {
      FRowsetNavigator = std::make_unique<TWYVFilterRowsetNavigator>(*this, *table.RowsetManager());
    }
  }
  return *FRowsetNavigator;
}

TWYVFilterIndexNavigator& TWYVLocalFilter::IndexNavigator(int32_t IndexNumber) {
  // at() throws std::out_of_range for a number outside the slots; a negative one becomes a huge
  // size_t and is caught too.
  auto& slot = FIndexNavigators.at(size_t(IndexNumber));
  if (slot == nullptr) {
    TWYVTableManager& table = FCursor->TableManager();
    if (std::unique_ptr<TWYVIndexNavigator> spare =
            table.TakeSpareIndexNavigator(IndexNumber, typeid(TWYVFilterIndexNavigator))) {
      slot.reset(static_cast<TWYVFilterIndexNavigator*>(spare.release()));
      // The null setting is handed over here or at construction, so changing it later does not
      // reach a navigator already in its slot.
      slot->Rebind(*this, FStandardNullBehavior);
    } else {
      slot = std::make_unique<TWYVFilterIndexNavigator>(*this, *table.IndexManager(), IndexNumber,
                                                        FStandardNullBehavior);
    }
  }
  return *slot;
}

TWYVKeyValues& TWYVLocalFilter::RowKey(TWYVRowValues& RowValues, int32_t IndexNumber) {
  // Fills the cursor's own key for this index, so the returned reference shows new values after
  // the next call for the same index.
  FCursor->LoadKeyValues(RowValues, IndexNumber);
  return FCursor->GetKeyValues(IndexNumber);
}

}  // namespace wyv
