/*
 * Gives a dataset's large-object field a seekable byte stream over the row value's own in-memory
 * stream, so bytes change in place in the record buffer. The constructor checks the dataset's
 * state, finds the active buffer and fetches the row value; reading, writing, seeking and sizing
 * then go through that value. The destructor marks the field modified, unloads a value whose field
 * carries no change mark, and signals the change. The dataset's own methods make such streams,
 * unload one field's value and clear the change marks.
 */
#include "server/orvblobstream.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "base/orverror.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvformat.h"
#include "core/orvstream.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvdataset.h"
#include "server/orvdberror.h"
#include "server/orvfield.h"

namespace orv {

namespace {

// In the filter and old-value states a field's change mark belongs to
// another record than the one shown.
bool FieldMarkedModified(TField& Field, TDataSetState State) {
  if (State == dsFilter || State == dsOldValue) return false;
  auto* Blob = dynamic_cast<TBlobField*>(&Field);
  // Only a TBlobField carries the mark; another field class counts as unmodified and so gets the
  // constructor's full checks.
  return Blob != nullptr && Blob->GetModified();
}

void MarkFieldModified(TField& Field) {
  if (auto* Blob = dynamic_cast<TBlobField*>(&Field)) Blob->SetModified(true);
}

// Origins other than soCurrent and soEnd map to the beginning; Seek turns away values above soEnd
// before it calls this.
TORVStreamOrigin EngineOrigin(TSeekOrigin Origin) {
  switch (Origin) {
    case soCurrent:
      return orCurrent;
    case soEnd:
      return orEnd;
    default:
      return orBeginning;
  }
}

}  // namespace

TORVBlobStream::TORVBlobStream(TField* Field, TBlobStreamMode Mode)
    : FField(Field),
      FDataSet(dynamic_cast<TORVDataSet*>(Field->GetDataSet())),
      FFieldNo(Field->GetFieldNo()),
      FCreateMode(Mode) {
  // The cast gives null for a field whose dataset is not a TORVDataSet; the destructor tests the
  // same pointer before using it.
  if (FDataSet == nullptr) return;
  FBuffer = FDataSet->GetActiveRecordBuffer();
  if (FBuffer == nullptr) return;
  const TDataSetState State = FDataSet->GetState();
  // A field already marked in this edit skips both checks. In the filter and old-value states the
  // mark reads as false, so a writing mode is refused there.
  if (!FieldMarkedModified(*Field, State) && Mode != bmRead) {
    if (Field->GetReadOnly() && Field->GetFieldKind() != fkInternalCalc)
      DatabaseError(FormatString(ORV_FIELD_READ_ONLY_MSG, {Field->GetDisplayName()}));
    if (State != dsEdit && State != dsInsert && State != dsSetKey) DatabaseError(ORV_NOT_EDITING_MSG);
  }
  if (FFieldNo < 1) return;
  try {
    auto* RowValue = dynamic_cast<TORVRowValue*>(&FDataSet->RowValue(FDataSet->CursorRow(FBuffer), FFieldNo));
    if (RowValue == nullptr) return;
    TORVMemoryStream* Contents = RowValue->GetBlobStream();
    Contents->SetPosition(0);
    // The value is emptied on opening, not at the first write, so a bmWrite stream that goes
    // without a write still leaves NULL and reports a change.
    if (Mode == bmWrite) {
      Contents->SetSize(0);
      RowValue->SetNull(true);
      FModified = true;
    }
    FRowValue = RowValue;
  } catch (const EORVAbortException&) {
    FRowValue = nullptr;
  } catch (const std::exception& E) {
    // Leaving the constructor by an exception means the destructor does not run, so no mark is set
    // and no change event is sent.
    throw EORVError::Create(E);
  }
}

TORVBlobStream::~TORVBlobStream() {
  if (FDataSet == nullptr || FBuffer == nullptr) return;
  // Marked before the test below, so that a value changed through this stream stays loaded during
  // the edit.
  if (FModified || FCreateMode == bmWrite) MarkFieldModified(*FField);
  const TDataSetState State = FDataSet->GetState();
  try {
    if (FRowValue != nullptr && (State == dsFilter || State == dsOldValue || !FieldMarkedModified(*FField, State)))
      FRowValue->UnloadBlobStream();
    // One event covers the whole life of the stream, however many writes it took.
    if (FModified) FDataSet->DataEvent(deFieldChange, FField);
  } catch (...) {
    // A destructor never raises: the application's handler hears of it.
    FDataSet->InternalHandleException();
  }
}

void TORVBlobStream::CheckWritable() const {
  // Callers run this before they look at FRowValue, so a bmRead stream raises even when it has no
  // value to write to.
  if (FCreateMode == bmRead) DatabaseError(FormatString(ORV_FIELD_READ_ONLY_MSG, {FField->GetDisplayName()}));
}

int32_t TORVBlobStream::Read(uint8_t* Buffer, int32_t Count) {
  if (FRowValue == nullptr || Count <= 0) return 0;
  return FRowValue->GetBlobStream()->Read(Buffer, Count);
}

int32_t TORVBlobStream::Write(const uint8_t* Buffer, int32_t Count) {
  CheckWritable();
  if (FRowValue == nullptr || Count <= 0) return 0;
  const int32_t Result = FRowValue->GetBlobStream()->Write(Buffer, Count);
  FModified = true;
  return Result;
}

int64_t TORVBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (FRowValue == nullptr || Origin > soEnd) return 0;
  try {
    TORVMemoryStream& Contents = *FRowValue->GetBlobStream();
    const int64_t Base = Origin == soCurrent ? Contents.GetPosition() : Origin == soEnd ? Contents.GetSize() : 0;
    // Checked before the move: a position before the start would leave
    // later reads and writes there doing nothing.
    SeekTarget(Base, Offset);
    return Contents.Seek(Offset, EngineOrigin(Origin));
  } catch (...) {
    // RaiseComponentError rethrows the exception being handled, so it has to stay inside the catch
    // block; SeekTarget's EDatabaseError passes through it unchanged.
    RaiseComponentError();
  }
}

void TORVBlobStream::SetSize(int64_t NewSize) {
  CheckWritable();
  if (FRowValue == nullptr) return;
  try {
    FRowValue->GetBlobStream()->SetSize(NewSize);
  } catch (...) {
    RaiseComponentError();
  }
  FModified = true;
}

int64_t TORVBlobStream::GetSize() { return FRowValue == nullptr ? 0 : FRowValue->GetBlobStream()->GetSize(); }

void TORVBlobStream::Truncate() {
  CheckWritable();
  SetSize(0);
}

// ------------------------------------------------ the dataset's large objects

std::unique_ptr<TStream> TORVDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  const TDataSetState State = GetState();
  // Stricter than the constructor: an earlier change mark on the field does not excuse the wrong
  // state here.
  if (Mode != bmRead && State != dsEdit && State != dsInsert && State != dsSetKey) DatabaseError(ORV_NOT_EDITING_MSG);
  return std::make_unique<TORVBlobStream>(Field, Mode);
}

// Unloads the value whatever the field's change mark says, unlike the stream's destructor.
void TORVDataSet::CloseBlob(TField* Field) {
  TRecordBuffer Buffer = GetActiveRecordBuffer();
  if (Buffer == nullptr || Field->GetFieldNo() < 1) return;
  if (auto* Value = dynamic_cast<TORVRowValue*>(&RowValue(CursorRow(Buffer), Field->GetFieldNo())))
    Value->UnloadBlobStream();
}

void TORVDataSet::ResetBlobFieldsModified() {
  for (int32_t Index = 0; Index < GetFields().GetCount(); ++Index)
    if (auto* Blob = dynamic_cast<TBlobField*>(GetFields().GetFields(Index))) Blob->SetModified(false);
}

}  // namespace orv
