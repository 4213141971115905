// The framework's data links: what shows or follows a dataset (a control,
// a detail dataset) hears of its changes through a data source.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "server/orvcomponent.h"
#include "server/orvdatasetbase.h"

namespace orv {

class TDataLink;

using TDataSourceNotifyEvent = std::function<void(TDataSource* Sender, TField* Field)>;

// Joins one dataset to its links. The source does not own its links; a link
// leaves when freed or given another source, and a freed dataset leaves its
// sources.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner) : TComponent(AOwner) {}
  ~TDataSource() override;
  void BeforeDestruction() override;

  TDataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  TDataSetState GetState() const { return FDataSet != nullptr ? FDataSet->GetState() : dsInactive; }
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  int32_t GetDataLinkCount() const { return static_cast<int32_t>(FDataLinks.size()); }
  // Index must lie in 0 .. DataLinkCount - 1 (std::out_of_range otherwise).
  TDataLink* GetDataLink(int32_t Index) const { return FDataLinks.at(static_cast<std::size_t>(Index)); }
  // Record or field data changed (Field nil for the whole record).
  void SetOnDataChange(TDataSourceNotifyEvent Value) { FOnDataChange = std::move(Value); }
  void SetOnStateChange(std::function<void(TDataSource*)> Value) { FOnStateChange = std::move(Value); }

  // Called by the dataset and the links.
  void DataEvent(TDataEvent Event, TField* Info);
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void NotifyLinks(TDataEvent Event, TField* Info);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
  TDataSourceNotifyEvent FOnDataChange;
  std::function<void(TDataSource*)> FOnStateChange;
};

// One follower of a dataset. It asks for BufferCount records in the window
// and hears each change through the virtual steps below.
class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* GetDataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* GetDataSet() const { return FDataSource != nullptr ? FDataSource->GetDataSet() : nullptr; }
  // The dataset is open and the source enabled.
  bool GetActive() const { return FActive; }
  int32_t GetBufferCount() const { return FBufferCount; }
  void SetBufferCount(int32_t Value);
  // The link's record within its own first FBufferCount records.
  int32_t GetActiveRecord() const;
  bool GetEditing() const { return FEditing; }
  // Puts the dataset in edit mode; False when it cannot be.
  bool Edit();

  // Called by the source.
  void DataEvent(TDataEvent Event, TField* Info);
  void UpdateState();

 protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*Distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  void SetActive(bool Value);
  void SetEditing(bool Value);

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  int32_t FBufferCount = 1;
  // The first window record this link shows.
  int32_t FFirstRecord = 0;
};

// The link a detail dataset keeps to its master's source: the detail
// follows the master's current record.
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

// A detail link that tells its owner when the master's record or its key
// fields change (OnMasterChange) and when the master opens or closes
// (OnMasterDisable on close).
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* ADataSet) : FDataSet(ADataSet) {}

  TDataSet* GetDetailDataSet() override { return FDataSet; }
  // The master's fields that key the detail, ";"-separated.
  const TORVString& GetFieldNames() const { return FFieldNames; }
  void SetFieldNames(const TORVString& Value);
  const std::vector<TField*>& GetFields() const { return FFields; }
  void SetOnMasterChange(std::function<void()> Value) { FOnMasterChange = std::move(Value); }
  void SetOnMasterDisable(std::function<void()> Value) { FOnMasterDisable = std::move(Value); }

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;

 private:
  void BindMasterFields();

  TDataSet* FDataSet;
  TORVString FFieldNames;
  std::vector<TField*> FFields;
  std::function<void()> FOnMasterChange;
  std::function<void()> FOnMasterDisable;
};

}  // namespace orv
