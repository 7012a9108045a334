/*
 * Passes a dataset's state and data events through a data source to its links. A state change
 * makes the source recompute its own state, and each link then derives its active and editing
 * flags from that; other events go straight to the links while the source is active. Links and
 * sources register with each other by plain pointers, so both destructors detach first. Attaching
 * or detaching a link also makes the dataset recompute its window size.
 */
#include "engine/components/framework/wyvfwdatalink.h"

#include <algorithm>

namespace wyv {

// ---- TDataSource -------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

// Each SetDataSource(nullptr) takes its link out of FDataLinks, which is what ends the loop, and
// lets the link turn inactive before the dataset is left.
TDataSource::~TDataSource() {
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  FDataSet = Value;
  if (FDataSet != nullptr) FDataSet->AddDataSource(this);
  NotifyStateChange();
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  NotifyStateChange();
}

void TDataSource::NotifyStateChange() {
  const TDataSetState state = FDataSet != nullptr && FEnabled ? FDataSet->State() : dsInactive;
  if (state == FState) return;
  // Stored before the links are told, because UpdateState reads it back through State().
  FState = state;
  // A copy is walked, since a link's reaction may attach or detach links and so change FDataLinks.
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) link->UpdateState();
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // Handled ahead of the inactive check below, as this is the event that brings an inactive source
  // to life.
  if (Event == deUpdateState) {
    NotifyStateChange();
    return;
  }
  if (FState == dsInactive) return;
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* link : links) link->DataEvent(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  auto it = std::find(FDataLinks.begin(), FDataLinks.end(), Link);
  if (it != FDataLinks.end()) FDataLinks.erase(it);
  // While the dataset is being destroyed its window must not be resized, as that would allocate or
  // free record buffers.
  if (FDataSet != nullptr && !FDataSet->FDestroyingDataSet) FDataSet->UpdateBufferCount();
}

// ---- TDataLink --------------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = nullptr;
}

TDataSet* TDataLink::DataSet() const noexcept { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = Value;
  if (FDataSource != nullptr) FDataSource->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t Value) {
  Value = std::max(Value, 1);
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
}

bool TDataLink::Edit() {
  TDataSet* dataSet = DataSet();
  // The dataset's state change comes back through UpdateState and sets FEditing before this
  // returns, unless DisableControls is holding events back.
  if (FActive && !FEditing && dataSet != nullptr && dataSet->CanModify()) dataSet->Edit();
  return FEditing;
}

void TDataLink::UpdateState() {
  const TDataSetState state = FDataSource != nullptr ? FDataSource->State() : dsInactive;
  const bool active = state != dsInactive;
  // Going from dsBrowse to dsEdit changes only this flag, so EditingChanged runs and ActiveChanged
  // does not.
  const bool editing = state == dsEdit || state == dsInsert || state == dsSetKey;
  if (active != FActive) {
    FActive = active;
    ActiveChanged();
  }
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: RecordChanged(reinterpret_cast<TField*>(Info)); break;
    case deRecordChange: RecordChanged(nullptr); break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(int32_t(Info)); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateData(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

// ---- TMasterDataLink -----------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(std::u16string_view Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      // A name the master lacks raises here; the list then stays empty and OnMasterChange is not
      // called.
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // The master asks this before it moves or posts, so the detail's pending edit is posted or
  // cancelled while its master record is still current.
  if (FDetail != nullptr && FDetail->Active()) FDetail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (!Active() || !OnMasterChange) return;
  // A null Field means the whole record changed and passes the filter; a single field counts only
  // when it is one of the linking fields.
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  OnMasterChange();
}

}  // namespace wyv
