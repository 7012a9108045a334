// The framework's data source and data links: a data source joins a dataset
// to the objects that follow it (controls, detail datasets); each of those
// holds a data link, which the data source tells of the dataset's data
// events. A detail dataset follows its master through a detail data link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/framework/wyvfwcomponent.h"
#include "engine/components/framework/wyvfwdataset.h"

namespace wyv {

class TDataLink;

using TDataChangeEvent = std::function<void(TDataSource* Sender, TField* Field)>;
using TDataSourceNotifyEvent = std::function<void(TDataSource* Sender)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* DataSet() const noexcept { return FDataSet; }
  // Leaves the previous dataset and joins Value; the links see the change
  // of activity.
  void SetDataSet(TDataSet* Value);
  // A disabled source passes no data events and reads as inactive.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool Value);
  // The dataset's state, dsInactive without an enabled dataset.
  TDataSetState State() const noexcept { return FState; }

  // State changes (deUpdateState); record or field changes and scrolls
  // (Field given for deFieldChange only); the dataset asks for pending data.
  TDataSourceNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TDataSourceNotifyEvent OnUpdateData;

  int32_t DataLinkCount() const noexcept { return int32_t(FDataLinks.size()); }
  TDataLink* DataLinks(int32_t Index) const { return FDataLinks.at(size_t(Index)); }

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent Event, intptr_t Info);
  // Follows the dataset's state: tells the links when activity or editing
  // changed.
  void NotifyStateChange();
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

// What follows a dataset through a data source. The notifications are
// overridden by each kind of link.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const noexcept { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  // The source's dataset, or nullptr.
  TDataSet* DataSet() const noexcept;
  // The source is enabled and its dataset open.
  bool Active() const noexcept { return FActive; }
  // The dataset is in edit, insert or set-key state.
  bool Editing() const noexcept { return FEditing; }
  // The records this link shows at once; the dataset's window is the
  // largest count of its links (at least 1).
  int32_t BufferCount() const noexcept { return FBufferCount; }
  void SetBufferCount(int32_t Value);
  // Puts the dataset in edit mode when it can; answers Editing.
  bool Edit();

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void CheckBrowseMode() {}
  // A field (or, Field null, the whole record) changed.
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The window moved by Distance records (0: only the active record moved).
  virtual void DataSetScrolled(int32_t Distance) {
    (void)Distance;
    DataSetChanged();
  }
  virtual void LayoutChanged() { DataSetChanged(); }
  // Write pending data into the fields.
  virtual void UpdateData() {}
  virtual void DataEvent(TDataEvent Event, intptr_t Info);

 private:
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  int32_t FBufferCount = 1;
};

// A link through which a detail dataset follows its master.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

// The detail link of a dataset that shows the records matching the master's
// fields (";"-separated FieldNames): OnMasterChange when the master opens or
// one of those fields (or the whole record) changes, OnMasterDisable when
// the master closes.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* Detail) : FDetail(Detail) {}
  TDataSet* DetailDataSet() const override { return FDetail; }
  const std::u16string& FieldNames() const noexcept { return FFieldNames; }
  void SetFieldNames(std::u16string_view Value);
  // The master's fields named by FieldNames (while active).
  const std::vector<TField*>& Fields() const noexcept { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;
  void LayoutChanged() override { ActiveChanged(); }

 private:
  TDataSet* FDetail;
  std::u16string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace wyv
