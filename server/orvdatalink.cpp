/*
 * Carries dataset changes to the objects that show or follow the data: a dataset raises an event
 * on its source, the source passes it to its links, and each link turns it into a call of its own
 * overridable methods. State changes take a separate path, in which the source recomputes its
 * state and the links read it back through UpdateState. Other events are dropped while the source
 * is inactive. The master link uses the same calls to keep a list of key fields and to tell a
 * detail when the master moves or closes.
 */
#include "server/orvdatalink.h"

#include <algorithm>

#include "base/orverror.h"
#include "core/orvstrings.h"
#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"

namespace orv {

// ------------------------------------------------------------- source

TDataSource::~TDataSource() { BeforeDestruction(); }

void TDataSource::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  // Dropping the dataset first turns the links inactive while they are still attached. Each
  // SetDataSource(nullptr) then removes its link from FDataLinks, which ends the loop.
  SetDataSet(nullptr);
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  TComponent::BeforeDestruction();
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // A detail whose master is (through its sources) itself would follow
  // itself for ever.
  for (TDataSet* Walk = Value; Walk != nullptr;) {
    // The walk climbs from dataset to master before anything is changed. If Value reads from
    // source S2, S2 shows dataset B and B reads from this source, the third step finds the circle
    // and raises.
    TDataSource* Master = Walk->GetDataSource();
    if (Master == this) DatabaseError(ORV_CIRCULAR_DATALINK_MSG);
    Walk = Master != nullptr ? Master->GetDataSet() : nullptr;
  }
  if (FDataSet != nullptr) {
    FDataSet->RemoveDataSource(this);
    RemoveFreeNotification(FDataSet);
  }
  FDataSet = Value;
  if (FDataSet != nullptr) {
    FreeNotification(FDataSet);
    FDataSet->AddDataSource(this);
  }
  DataEvent(deUpdateState, nullptr);
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  DataEvent(deUpdateState, nullptr);
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FDataSet) {
    // No RemoveFreeNotification is needed here: the dying dataset clears the links on both sides
    // itself.
    FDataSet->RemoveDataSource(this);
    FDataSet = nullptr;
    DataEvent(deUpdateState, nullptr);
  }
  TComponent::Notification(AComponent, Operation);
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  // UpdateState reads the link's own source, so SetDataSource must store it before it calls here.
  Link->UpdateState();
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::NotifyLinks(TDataEvent Event, TField* Info) {
  // A handler may detach or destroy links, so the walk uses a copy and calls a link only if it is
  // still in the live list.
  const std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* Link : Links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), Link) != FDataLinks.end()) Link->DataEvent(Event, Info);
}

void TDataSource::DataEvent(TDataEvent Event, TField* Info) {
  if (Event == deUpdateState) {
    // A disabled source reads as inactive whatever its dataset does. An unchanged state ends here,
    // which lets callers send deUpdateState freely.
    const TDataSetState NewState = FEnabled && FDataSet != nullptr ? FDataSet->GetState() : dsInactive;
    if (NewState == FState) return;
    FState = NewState;
    const std::vector<TDataLink*> Links = FDataLinks;
    for (TDataLink* Link : Links) Link->UpdateState();
    if (FOnStateChange) FOnStateChange(this);
    return;
  }
  if (FState == dsInactive) return;
  // Links are brought up to date before the user's OnDataChange handler runs.
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (FOnDataChange) FOnDataChange(this, Event == deFieldChange ? Info : nullptr);
      break;
    default:
      break;
  }
}

// --------------------------------------------------------------- link

TDataLink::~TDataLink() {
  // Only the list entry is removed; UpdateState would call overridable methods when the derived
  // parts are already gone.
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = Value;
  if (FDataSource != nullptr)
    FDataSource->AddDataLink(this);
  else
    UpdateState();
}

void TDataLink::SetBufferCount(int32_t Value) {
  // Counts below 1 are refused, as they would make the upper bound in GetActiveRecord negative.
  if (Value < 1 || Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* DataSet = GetDataSet()) DataSet->UpdateBufferCount();
}

int32_t TDataLink::GetActiveRecord() const {
  TDataSet* DataSet = GetDataSet();
  if (DataSet == nullptr || !FActive) return 0;
  // Turns the dataset's record position into a row of this link: with active record 7, first
  // record 5 and 4 rows the result is 2.
  return std::clamp(DataSet->GetActiveRecord() - FFirstRecord, 0, FBufferCount - 1);
}

bool TDataLink::Edit() {
  TDataSet* DataSet = GetDataSet();
  if (!FActive || DataSet == nullptr) return false;
  if (!FEditing) DataSet->Edit();
  // FEditing is not set here; it follows from the dataset's state change coming back through the
  // source to UpdateState, so a dataset that did not enter an edit state gives false.
  return FEditing;
}

void TDataLink::UpdateState() {
  const TDataSetState State = FDataSource != nullptr ? FDataSource->GetState() : dsInactive;
  // Activity is settled before editing, because the next line depends on FActive.
  SetActive(FDataSource != nullptr && FDataSource->GetEnabled() && State != dsInactive);
  SetEditing(FActive && (State == dsEdit || State == dsInsert));
}

void TDataLink::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (Value == FEditing) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::DataEvent(TDataEvent Event, TField* Info) {
  if (!FActive) return;
  TDataSet* DataSet = GetDataSet();
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      RecordChanged(Info);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Keep the dataset's active record inside this link's records.
      const int32_t Active = DataSet != nullptr ? DataSet->GetActiveRecord() : 0;
      const int32_t OldFirst = FFirstRecord;
      // The window moves just far enough. With 4 rows from record 0 and active record 5, the first
      // record becomes 2, the rows cover 2 to 5, and a scroll reports 0 - 2 = -2; moving up gives
      // a positive distance.
      if (Active < FFirstRecord) FFirstRecord = Active;
      if (Active >= FFirstRecord + FBufferCount) FFirstRecord = Active - FBufferCount + 1;
      if (Event == deDataSetScroll)
        DataSetScrolled(OldFirst - FFirstRecord);
      else if (Event == deLayoutChange)
        LayoutChanged();
      else
        DataSetChanged();
      break;
    }
    case deUpdateRecord:
      UpdateData();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

// ------------------------------------------------------- master link

void TMasterDataLink::SetFieldNames(const TORVString& Value) {
  FFieldNames = Value;
  // While the link is inactive this only empties the list; the stored names are bound when
  // ActiveChanged runs.
  BindMasterFields();
}

void TMasterDataLink::BindMasterFields() {
  FFields.clear();
  TDataSet* Master = GetDataSet();
  if (!GetActive() || Master == nullptr) return;
  std::size_t Start = 0;
  // The bound includes the text's length so that the last part is handled too. "A; B;" gives A,
  // then B with its space trimmed, then an empty part that is skipped.
  while (Start <= FFieldNames.size()) {
    std::size_t End = FFieldNames.find(u';', Start);
    if (End == TORVString::npos) End = FFieldNames.size();
    TORVString Name = FFieldNames.substr(Start, End - Start);
    Name = LTrimString(RTrimString(Name, u' '), u' ');
    if (!Name.empty()) FFields.push_back(Master->FieldByName(Name));
    Start = End + 1;
  }
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (GetActive()) {
    try {
      BindMasterFields();
    } catch (...) {
      // An unknown name raises midway, so the fields found before it are dropped rather than
      // leaving a partial key.
      FFields.clear();
      throw;
    }
  }
  if (GetActive()) {
    if (FOnMasterChange) FOnMasterChange();
  } else if (FOnMasterDisable) {
    FOnMasterDisable();
  }
}

void TMasterDataLink::RecordChanged(TField* Field) {
  // A change of a field that keys nothing leaves the detail as it is.
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (GetActive() && FOnMasterChange) FOnMasterChange();
}

void TMasterDataLink::CheckBrowseMode() {
  // GetDataSet() gives the master; the check is passed on to FDataSet, and only while that one is
  // active.
  if (FDataSet != nullptr && FDataSet->GetActive()) FDataSet->CheckBrowseMode();
}

// Binding again replaces the field pointers taken under the old layout and also fires the master
// callback.
void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

}  // namespace orv
