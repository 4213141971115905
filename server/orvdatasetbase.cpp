/*
 * Drives a dataset's life cycle, record window, navigation and editing on top of virtual hooks
 * through which a subclass supplies the cursor, the rows and the field values. `FBuffers` holds
 * `FBufferCount` window buffers and one spare; `FRecordCount` says how many are filled,
 * `FActiveRecord` which one the user is on, and `FCurrentRecord` which one the cursor stands on. A
 * write settles any pending edit, puts the cursor on the active record, calls its `Internal...`
 * hook and then lets `Resync` rebuild the window around the cursor. Data sources hear of changes
 * through `DataEvent`, and their links' buffer counts decide how large the window is.
 */
#include "server/orvdatasetbase.h"

#include <algorithm>
#include <cstddef>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "server/orvclassstream.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvdatalink.h"
#include "server/orvdberror.h"

namespace orv {

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

// Inside a base destructor a virtual call reaches this class's own version, whatever a subclass
// overrides. The `csDestroying` test there makes the call return at once when the component is
// already being destroyed.
TDataSet::~TDataSet() { BeforeDestruction(); }

void TDataSet::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  try {
    SetActive(false);
  } catch (...) {
    // Freeing never raises; the cursor goes with the subclass.
    ForceClose();
  }
  // Default fields are freed first, so the loop below meets just the fields that someone else owns
  // and detaches them.
  DestroyFields();
  // Persistent fields outlive the dataset only as fields of none.
  while (FFields.GetCount() > 0) FFields.GetFields(0)->SetDataSet(nullptr);
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  TComponent::BeforeDestruction();
}

// ----------------------------------------------------------------- state

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(ORV_DATASET_CLOSED_MSG);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(ORV_DATASET_OPEN_MSG);
}

// The set-key state does not count as editing here and raises like the browse state.
void TDataSet::CheckEditState() const {
  if (FState != dsEdit && FState != dsInsert) DatabaseError(ORV_NOT_EDITING_MSG);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModifyState()) DatabaseError(ORV_DATASET_READ_ONLY_MSG);
}

// A real change of state clears `FModified`, so each edit or insert starts out unmodified. Setting
// the state it already has leaves the flag alone and tells no source.
void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, nullptr);
}

// Switches the state without an event and without touching `FModified`, for a short stay that
// observers must not notice. The caller hands the returned state to `RestoreState`, on the
// exception path too.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState Old = FState;
  FState = Value;
  return Old;
}

void TDataSet::RestoreState(TDataSetState Value) { FState = Value; }

// A bare `throw` passes on the exception being handled, so this may be called only from within a
// catch block; elsewhere it would end the program.
void TDataSet::InternalHandleException() {
  // No application object here to show it: the failure goes to the caller.
  throw;
}

// ---------------------------------------------------------- open, close

void TDataSet::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value) {
    // The event runs outside the try block: a handler that raises refuses the open before there is
    // anything to undo.
    DoEvent(FBeforeOpen);
    try {
      DoOpen();
    } catch (...) {
      // A failed open leaves the dataset closed, its buffers and cursor gone.
      try {
        // The cleanup frees the buffers before the cursor and swallows its own errors, so that the
        // caller gets the error that made the open fail.
        FreeBuffers();
      } catch (...) {
      }
      FState = dsInactive;
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    DoEvent(FAfterOpen);
    if (!IsEmpty()) DoEvent(FAfterScroll);
  } else {
    // A before-close handler that raises stops the close here, with the window and the cursor
    // untouched.
    DoBeforeClose();
    DoClose();
    DoEvent(FAfterClose);
  }
}

void TDataSet::DoOpen() {
  FState = dsOpening;
  OpenCursor(false);
  InternalOpen();
  FState = dsInactive;
  FBOF = true;
  FEOF = true;
  // Sources hear of the browse state while the window is still empty; the buffers are then
  // allocated and filled, and the `deDataSetChange` below announces the records.
  SetState(dsBrowse);
  UpdateBufferCount();
  ClearBuffers();
  GetNextRecords();
  // Reading the first record runs `ActivateBuffers`, which clears both flags, so BOF has to be set
  // again. An empty result never gets there and keeps both BOF and EOF true.
  FBOF = true;
  DataEvent(deDataSetChange, nullptr);
}

// Closes without the before-close and after-close events, for a normal close that a handler
// stopped. When `DoClose` itself fails the dataset is still marked inactive.
void TDataSet::ForceClose() {
  if (!GetActive()) return;
  try {
    DoClose();
  } catch (...) {
    FState = dsInactive;
  }
}

void TDataSet::DoClose() {
  SetTempState(dsInactive);
  FreeBuffers();
  CloseCursor();
  // The state was set to inactive silently while the buffers and cursor went away. Stepping back
  // to browse makes `SetState` see a change, so the sources get their `deUpdateState`.
  FState = dsBrowse;
  SetState(dsInactive);
  FBOF = true;
  FEOF = true;
}

void TDataSet::OpenCursor(bool /*InfoQuery*/) {
  // Definitions and fields come with InternalOpen.
}

void TDataSet::CloseCursor() {
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::DoBeforeClose() { DoEvent(FBeforeClose); }

// --------------------------------------------------------------- fields

void TDataSet::AddField(TField* Field) { FFields.Add(Field); }

void TDataSet::RemoveField(TField* Field) { FFields.Remove(Field); }

TField* TDataSet::FieldByName(const TORVString& FieldName) const {
  TField* Field = FindField(FieldName);
  if (Field == nullptr) DatabaseError(FormatString(ORV_FIELD_NOT_FOUND_MSG, {FieldName}));
  return Field;
}

void TDataSet::CreateFields() {
  // Set before the loop, so that after a failure halfway `DestroyFields` still frees the fields
  // already attached.
  FDefaultFields = true;
  for (int32_t Index = 0; Index < FFieldDefs.GetCount(); ++Index) {
    TFieldDef& Def = FFieldDefs.GetItems(Index);
    TField* Field = CreateFieldForType(this, Def.GetDataType());
    Field->SetFieldName(Def.GetName());
    Field->SetSize(Def.GetSize());
    Field->SetRequired(Def.GetRequired());
    Field->SetReadOnly(Def.GetReadOnly());
    if (Def.GetInternalCalcField()) Field->SetFieldKind(fkInternalCalc);
    // Attached last, once name, type, size and kind are settled.
    Field->SetDataSet(this);
  }
}

// Frees just the fields this dataset owns, and nothing unless `CreateFields` made the set. They
// are gathered first, so that no loop walks `FFields` while fields leave it, and go in reverse
// order of creation.
void TDataSet::DestroyFields() {
  if (!FDefaultFields) return;
  FDefaultFields = false;
  std::vector<TField*> Owned;
  for (int32_t Index = 0; Index < FFields.GetCount(); ++Index)
    if (FFields.GetFields(Index)->GetOwner() == this) Owned.push_back(FFields.GetFields(Index));
  for (auto It = Owned.rbegin(); It != Owned.rend(); ++It) (*It)->Free();
}

// Binding ties each field to its definition by name and lays out the calculated area; unbinding
// resets the field numbers and leaves the area size at 0.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  FInternalCalcFields = false;
  for (int32_t Index = 0; Index < FFields.GetCount(); ++Index) {
    TField* Field = FFields.GetFields(Index);
    if (!Binding) {
      if (Field->GetFieldKind() == fkData || Field->GetFieldKind() == fkInternalCalc) Field->SetFieldNo(0);
      continue;
    }
    if (Field->GetCalculated()) {
      Field->SetFieldNo(0);
      Field->SetOffset(FCalcFieldsSize);
      // The extra byte is the value flag in front of the data. Two calculated fields with data
      // sizes 4 and 8 get offsets 0 and 5 and make the area 14 bytes long.
      FCalcFieldsSize += Field->GetDataSize() + 1;
      continue;
    }
    TFieldDef* Def = FFieldDefs.Find(Field->GetFieldName());
    if (Def == nullptr) DatabaseError(FormatString(ORV_FIELD_NOT_FOUND_MSG, {Field->GetFieldName()}));
    Field->SetFieldNo(Def->GetFieldNo());
    // A field without a type takes type and size from the definition; one that has a type keeps
    // its own.
    if (Field->GetDataType() == ftUnknown) {
      Field->SetDataType(Def->GetDataType());
      Field->SetSize(Def->GetSize());
    }
    Field->SetNativeType(Def->GetNativeType());
    // The definition can make a field read-only but does not lift a read-only setting the field
    // already has.
    if (Def->GetReadOnly()) Field->SetReadOnly(true);
    if (Def->GetInternalCalcField()) Field->SetFieldKind(fkInternalCalc);
    if (Field->GetFieldKind() == fkInternalCalc) FInternalCalcFields = true;
  }
}

void TDataSet::ClearFields() {
  CheckEditState();
  DataEvent(deCheckBrowseMode, nullptr);
  InternalInitRecord(GetActiveBuffer());
  if (FState != dsSetKey) GetCalcFields(GetActiveBuffer());
  DataEvent(deRecordChange, nullptr);
}

bool TDataSet::GetFieldData(TField* Field, uint8_t* Buffer) { return GetFieldData(Field->GetFieldNo(), Buffer); }

bool TDataSet::GetFieldData(int32_t /*FieldNo*/, uint8_t* /*Buffer*/) { return false; }

void TDataSet::SetFieldData(TField* /*Field*/, const uint8_t* /*Buffer*/) {}

// Reads the field as if the dataset were in `State`, which lets state-dependent field access pick
// another buffer. The former state comes back on both the normal and the failing path.
TVariant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field) {
  const TDataSetState Saved = SetTempState(State);
  TVariant Result;
  try {
    Result = Field->GetValue();
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
  return Result;
}

void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value) {
  const TDataSetState Saved = SetTempState(State);
  try {
    Field->SetValue(Value);
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* /*Field*/, TBlobStreamMode /*Mode*/) { return nullptr; }

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize == 0 && !FInternalCalcFields) return;
  const TDataSetState Saved = SetTempState(dsCalcFields);
  // Kept because a calculation can start while another is under way; the outer one must find its
  // own buffer again afterwards.
  TRecordBuffer SavedBuffer = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
    CalculateFields(Buffer);
  } catch (...) {
    FCalcBuffer = SavedBuffer;
    RestoreState(Saved);
    throw;
  }
  FCalcBuffer = SavedBuffer;
  RestoreState(Saved);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // The fields of the calc-fields state read Buffer, also when a caller
  // other than GetCalcFields computes a buffer (a lookup's spare).
  FCalcBuffer = Buffer;
  // With internal calculated fields alone there is no calculated area to clear, and the handler is
  // not run from here.
  if (FCalcFieldsSize == 0) return;
  // Cleared first, because the buffer may still hold results computed for the record it carried
  // before.
  ClearCalcFields(Buffer);
  DoEvent(FOnCalcFields);
}

// Internal calculated fields are refreshed whatever `FAutoCalcFields` says; ordinary ones are
// recomputed after a change only when it is set.
void TDataSet::UpdateCalcFields() {
  if (FState == dsSetKey) return;
  if (FInternalCalcFields)
    RefreshInternalCalcFields(GetActiveBuffer());
  else if (FCalcFieldsSize != 0 && FAutoCalcFields)
    GetCalcFields(GetActiveBuffer());
}

// -------------------------------------------------------- record window

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  if (GetActive()) UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source), FDataSources.end());
  if (GetActive()) UpdateBufferCount();
}

// Links that show 1, 10 and 5 rows give a window of 10, hence 11 buffers with the spare. Without
// links the count stays 1, so there is room for the active record.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int32_t Count = 1;
  for (TDataSource* Source : FDataSources)
    for (int32_t Index = 0; Index < Source->GetDataLinkCount(); ++Index)
      Count = std::max(Count, Source->GetDataLink(Index)->GetBufferCount());
  SetBufferCount(Count);
}

void TDataSet::SetBufListSize(int32_t Value) {
  // One spare buffer follows the window.
  const std::size_t Wanted = static_cast<std::size_t>(Value) + 1;
  while (FBuffers.size() < Wanted) FBuffers.push_back(AllocRecordBuffer());
  while (FBuffers.size() > Wanted) {
    TRecordBuffer Buffer = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(Buffer);
  }
}

void TDataSet::SetBufferCount(int32_t Value) {
  // The test for an empty list matters after a close, when no buffers exist and an equal count
  // must not skip allocation.
  if (Value == FBufferCount && !FBuffers.empty()) return;
  if (Value < FBufferCount && FRecordCount > Value) {
    // Keep the active record inside the smaller window.
    const int32_t Drop = std::max(0, FActiveRecord - (Value - 1));
    // Rotates records off the top until the active one fits. With 10 records, active 7 and a new
    // size of 5, `Drop` is 3: the first three buffers go to the back, the active index becomes 4,
    // and the surplus buffers at the end are then freed.
    for (int32_t Index = 0; Index < Drop; ++Index) MoveBuffer(0, FRecordCount - 1);
    FActiveRecord -= Drop;
    FRecordCount = Value;
    // The buffers moved, so `FCurrentRecord` no longer names the one the cursor stands on.
    CursorPosChanged();
  }
  SetBufListSize(Value);
  FBufferCount = Value;
  // Fills the room a larger window offers, first below and then above. This waits for the browse
  // state, as reading would move the cursor away from a record being edited.
  if (FRecordCount > 0 && FState == dsBrowse) {
    GetNextRecords();
    GetPriorRecords();
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

void TDataSet::CheckInvariants() const {
  ORV_ASSERT(FRecordCount >= 0 && FRecordCount <= FBufferCount);
  ORV_ASSERT(FRecordCount == 0 ? FActiveRecord == 0 : FActiveRecord >= 0 && FActiveRecord < FRecordCount);
  ORV_ASSERT(FCurrentRecord >= -1 && FCurrentRecord < std::max(FRecordCount, 0));
  if (FBuffers.empty()) return;
  ORV_ASSERT(FBufferCount >= 1 && FBuffers.size() == static_cast<std::size_t>(FBufferCount) + 1);
  for (std::size_t Index = 0; Index < FBuffers.size(); ++Index) {
    ORV_ASSERT(FBuffers[Index] != nullptr);
    // A buffer listed twice would be overwritten as two records and freed twice.
    ORV_ASSERT(std::find(FBuffers.begin() + static_cast<std::ptrdiff_t>(Index) + 1, FBuffers.end(),
                         FBuffers[Index]) == FBuffers.end());
  }
}

void TDataSet::FreeBuffers() {
  ClearBuffers();
  for (TRecordBuffer& Buffer : FBuffers) FreeRecordBuffer(Buffer);
  FBuffers.clear();
  FBufferCount = 0;
}

// Forgets the records but keeps the buffers allocated; BOF and EOF both true is how an empty
// window looks.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

TRecordBuffer TDataSet::GetActiveBuffer() const {
  if (FBuffers.empty() || FActiveRecord < 0 || FActiveRecord >= static_cast<int32_t>(FBuffers.size()))
    return nullptr;
  return FBuffers[static_cast<std::size_t>(FActiveRecord)];
}

// Values outside the filled window are ignored. The lower bound of 1 lets index 0 pass when the
// window is empty.
void TDataSet::SetActiveRecord(int32_t Value) {
  if (FActiveRecord == Value) return;
  if (Value < 0 || Value >= std::max(FRecordCount, 1)) return;
  FActiveRecord = Value;
}

// `NewIndex` counts in the list after the removal. With A B C and spare S, moving 0 to 3 gives B C
// S A, so S joins the window and A becomes the spare; moving 3 to 0 gives S A B C.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  TRecordBuffer Buffer = FBuffers[static_cast<std::size_t>(CurIndex)];
  FBuffers.erase(FBuffers.begin() + CurIndex);
  FBuffers.insert(FBuffers.begin() + NewIndex, Buffer);
}

// Brings the cursor to the record of buffer `Index`. The bookmark flag decides how: a buffer
// marked BOF or EOF names no row, so the cursor goes to that end of the data instead.
void TDataSet::SetCurrentRecord(int32_t Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer Buffer = FBuffers[static_cast<std::size_t>(Index)];
  switch (GetBookmarkFlag(Buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(Buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  // Set after the move, so a positioning that raises does not leave `FCurrentRecord` claiming a
  // place the cursor never reached.
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads into the first buffer behind the filled ones, which is the spare when the window is full,
// and so disturbs no visible record if the read fails.
bool TDataSet::GetNextRecord() {
  TGetMode Mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // A record being inserted stands in the window ahead of the cursor.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(GetActiveBuffer()) == bfCurrent)
      Mode = gmCurrent;
  }
  const bool Result = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], Mode, true) == grOK;
  if (Result) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      // A full window drops its first record. `FActiveRecord` is not adjusted here, so a caller
      // that scrolls, such as `MoveBy`, sets it afterwards.
      MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    // After a failed read the cursor's place is uncertain; this makes the next `SetCurrentRecord`
    // position it again.
    CursorPosChanged();
  }
  return Result;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool Result = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (Result) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        // Everything moved down one place, so the index follows to keep the same record active. In
        // a full window the last record falls out into the spare, and the index is left to the
        // caller.
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return Result;
}

int32_t TDataSet::GetNextRecords() {
  int32_t Result = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++Result;
  return Result;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t Result = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++Result;
  return Result;
}

// Rebuilds the window around the cursor's row, so the caller must place the cursor first. The
// exact mode raises when that row cannot be read; otherwise the next and then the prior row stand
// in, and if none can be read the window ends up empty.
void TDataSet::Resync(TResyncMode Mode) {
  TRecordBuffer Spare = FBuffers[static_cast<std::size_t>(FRecordCount)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(Spare, gmCurrent, true) != grOK) DatabaseError(ORV_RECORD_NOT_FOUND_MSG);
  } else if (GetRecord(Spare, gmCurrent, false) != grOK && GetRecord(Spare, gmNext, false) != grOK &&
             GetRecord(Spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, nullptr);
    return;
  }
  // How many records to read above the found one. Centred in a window of 10 this is 4; otherwise
  // the old active index keeps the record on the same screen row, as far as there are enough rows
  // before it.
  int32_t Count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  while (Count > 0 && GetPriorRecord()) --Count;
  GetNextRecords();
  // Near the end of the data the rows below do not fill the window, so the rest comes from above.
  GetPriorRecords();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  DataEvent(deDataSetChange, nullptr);
}

// ----------------------------------------------------------- navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoEvent(FBeforeScroll);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    // A failed read still leaves a window with whatever was read, and the sources are told so that
    // they do not go on showing the old records.
    FBOF = true;
    DataEvent(deDataSetChange, nullptr);
    throw;
  }
  // EOF is left as the reads set it: false after any record was read, even when the whole table
  // fits in the window. It turns true once `MoveBy` tries to step past the last record.
  FBOF = true;
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  DataEvent(deDataSetChange, nullptr);
  DoEvent(FAfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoEvent(FBeforeScroll);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, nullptr);
    throw;
  }
  FEOF = true;
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  DataEvent(deDataSetChange, nullptr);
  DoEvent(FAfterScroll);
}

// Returns the signed number of records actually moved. On record 8 (from 0) of a full window of
// 10, with two more rows behind it, a distance of 5 takes one step inside the window and reads two
// rows; the next read fails, EOF becomes true and the result is 3.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t Result = 0;
  DoEvent(FBeforeScroll);
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    bool Scrolled = false;
    try {
      while (Distance > 0) {
        // A step inside the window changes the index alone; the cursor stays behind until
        // `UpdateCursorPos` needs it.
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          FActiveRecord = FRecordCount - 1;
          Scrolled = true;
        }
        --Distance;
        ++Result;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          FActiveRecord = 0;
          Scrolled = true;
        }
        ++Distance;
        --Result;
      }
    } catch (...) {
      DataEvent(deDataSetChange, nullptr);
      throw;
    }
    if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
    // A plain scroll event suffices while the buffers stayed in place; once rows were read in, the
    // sources have to redraw.
    DataEvent(Scrolled ? deDataSetChange : deDataSetScroll, nullptr);
    DoEvent(FAfterScroll);
  }
  return Result;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode());
}

// -------------------------------------------------------------- editing

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, nullptr);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // An edit without changes is cancelled, so moving off an untouched record writes nothing.
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Cancel();
      break;
    default:
      break;
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // With no record to edit, the call turns into an insert.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(FBeforeEdit);
  UpdateCursorPos();
  InternalEdit();
  // `InternalEdit` may have brought newer row values, so the calculated fields are worked out
  // again. The state changes only after that, and a failure up to here leaves the dataset
  // browsing.
  GetCalcFields(GetActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, nullptr);
  DoEvent(FAfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(FBeforeInsert);
}

void TDataSet::EndInsertAppend() {
  // The insert state comes before the new-record event, so that the handler can assign fields.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A new-record handler that raises undoes the insert: back to browse, with the window read
    // again without the new record.
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(TResyncMode());
    throw;
  }
  // Defaults set by the handler do not count as changes, so leaving an otherwise untouched new
  // record cancels it.
  FModified = false;
  DataEvent(deDataSetChange, nullptr);
  DoEvent(FAfterInsert);
}

void TDataSet::DoOnNewRecord() { DoEvent(FOnNewRecord); }

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move, while the active buffer still holds the old record; it is empty
  // when there is none.
  const TBookmark OldCurrent = GetBookmark();
  if (FRecordCount > 0) UpdateCursorPos();
  // The spare slides in at the active place and pushes the rest down. In a full window A B C with
  // B active this gives A S B, and C's buffer becomes the spare.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer Buffer = GetActiveBuffer();
  InitRecord(Buffer);
  if (FRecordCount == 0)
    SetBookmarkFlag(Buffer, bfBOF);
  else if (!OldCurrent.empty())
    SetBookmarkData(Buffer, OldCurrent.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  CursorPosChanged();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer Buffer = FBuffers[0];
  InitRecord(Buffer);
  // With this flag `SetCurrentRecord` sends the cursor to the end of the data, so the prior reads
  // below start from the last row and stack up above the new record, which stays active.
  SetBookmarkFlag(Buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  // Filling the window moved the cursor up to its first row; this takes it back to the end.
  InternalLast();
  CursorPosChanged();
  EndInsertAppend();
}

void TDataSet::InternalPost() {
  for (int32_t Index = 0; Index < FFields.GetCount(); ++Index) {
    TField* Field = FFields.GetFields(Index);
    // Read-only fields are exempt, since a required value could not be entered there.
    if (Field->GetRequired() && !Field->GetReadOnly() && Field->GetFieldKind() == fkData && Field->GetIsNull())
      DatabaseError(FormatString(ORV_FIELD_REQUIRED_MSG, {Field->GetDisplayName()}));
  }
}

void TDataSet::Post() {
  // Outside an edit or insert this does nothing, except that a closed dataset raises.
  if (FState != dsEdit && FState != dsInsert) {
    CheckActive();
    return;
  }
  // Lets the sources hand over pending input before the handler and the write see the record.
  DataEvent(deUpdateRecord, nullptr);
  DataEvent(deCheckBrowseMode, nullptr);
  DoEvent(FBeforePost);
  InternalPost();
  // Reached only when the write succeeded; if it raises, the dataset stays in its edit or insert
  // state and the values can be corrected.
  SetState(dsBrowse);
  Resync(TResyncMode());
  DoEvent(FAfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) return;
  DataEvent(deCheckBrowseMode, nullptr);
  DoEvent(FBeforeCancel);
  // Noted now, because `SetState` below overwrites the state.
  const bool Inserting = FState == dsInsert;
  InternalCancel();
  SetState(dsBrowse);
  // The record that was being inserted leaves the window.
  if (Inserting) CursorPosChanged();
  Resync(TResyncMode());
  DoEvent(FAfterCancel);
}

void TDataSet::DoBeforeDelete() { DoEvent(FBeforeDelete); }

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not in the table yet, so deleting it means cancelling it.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(ORV_DATASET_EMPTY_MSG);
  DataEvent(deCheckBrowseMode, nullptr);
  DoBeforeDelete();
  DoEvent(FBeforeScroll);
  UpdateCursorPos();
  InternalDelete();
  SetState(dsBrowse);
  // The deleted row can no longer be read as the current one, so the non-exact mode's fallback to
  // a neighbouring row matters here.
  Resync(TResyncMode());
  DoEvent(FAfterDelete);
  DoEvent(FAfterScroll);
}

// ------------------------------------------------------------ bookmarks

bool TDataSet::GetBookmarkAvailable() {
  // A record still being inserted has no row to return to, so it offers no bookmark.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(GetActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark Result;
  if (!GetBookmarkAvailable()) return Result;
  Result.resize(static_cast<std::size_t>(FBookmarkSize));
  GetBookmarkData(GetActiveBuffer(), Result.data());
  return Result;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  // An empty bookmark, as `GetBookmark` returns without a current record, is ignored and a pending
  // edit stays as it is.
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoEvent(FBeforeScroll);
  InternalGotoBookmark(Bookmark);
  TResyncMode Mode;
  // A bookmark whose row is gone raises instead of landing on a neighbour.
  Mode.Include(rmExact);
  Mode.Include(rmCenter);
  Resync(Mode);
  DoEvent(FAfterScroll);
}

int32_t TDataSet::CompareBookmarks(const TBookmark& /*Bookmark1*/, const TBookmark& /*Bookmark2*/) { return 0; }

bool TDataSet::BookmarkValid(const TBookmark& /*Bookmark*/) { return false; }

// ------------------------------------------------------ filters, search

bool TDataSet::Locate(const TORVString& /*KeyFields*/, const std::vector<TVariant>& /*KeyValues*/,
                      TLocateOptions /*Options*/) {
  return false;
}

TVariant TDataSet::Lookup(const TORVString& /*KeyFields*/, const std::vector<TVariant>& /*KeyValues*/,
                          const TORVString& /*ResultFields*/) {
  return TVariant::Null();
}

// A positive size enters the block-read state; zero or less leaves it and has no effect in other
// states.
void TDataSet::SetBlockReadSize(int32_t Value) {
  if (Value > 0) {
    CheckActive();
    SetState(dsBlockRead);
  } else if (FState == dsBlockRead) {
    SetState(dsBrowse);
  }
}

// --------------------------------------------------------------- events

void TDataSet::DataEvent(TDataEvent Event, TField* Info) {
  switch (Event) {
    case deFieldChange:
      // Changing a purely calculated field does not make the record modified, so it does not cause
      // a post.
      if (Info != nullptr && (Info->GetFieldKind() == fkData || Info->GetFieldKind() == fkInternalCalc))
        FModified = true;
      UpdateCalcFields();
      break;
    default:
      break;
  }
  // A source may leave while it is told: walk a copy.
  const std::vector<TDataSource*> Sources = FDataSources;
  // Each source is looked up in the live list again, since one told earlier may have removed it,
  // and the pointer in the copy could then be stale.
  for (TDataSource* Source : Sources)
    if (std::find(FDataSources.begin(), FDataSources.end(), Source) != FDataSources.end())
      Source->DataEvent(Event, Info);
}

// ------------------------------------------------------------ provider

std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  const int32_t PrevCode = Prev != nullptr ? Prev->GetErrorCode() : 0;
  // Rethrowing a null exception pointer is undefined, so this case is answered first.
  if (!E) return std::make_unique<EUpdateError>(u"Unknown exception", TORVString(), 0, PrevCode, E);
  try {
    std::rethrow_exception(E);
  } catch (const EUpdateError& Update) {
    // An error that already is an update error is copied as it stands and keeps its own codes;
    // `Prev` plays no part.
    return std::make_unique<EUpdateError>(Update);
  } catch (const std::exception& Other) {
    return std::make_unique<EUpdateError>(ExceptionMessage(Other), TORVString(), 0, PrevCode, E);
  } catch (...) {
    return std::make_unique<EUpdateError>(u"Unknown exception", TORVString(), 0, PrevCode, E);
  }
}

}  // namespace orv
