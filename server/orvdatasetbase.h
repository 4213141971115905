// The framework's dataset: a window of record buffers over a cursor that a
// subclass supplies, with states, navigation, editing, fields, bookmarks
// and the data links that show it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "server/orvcomponent.h"
#include "server/orvfield.h"
#include "server/orvfielddef.h"
#include "server/orvvariant.h"

namespace orv {

class EUpdateError;
class TDataLink;
class TDataSet;
class TDataSource;
class TStream;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
// Where a buffer stands: on a record, before the first or after the last
// (an appended record), or a new one being inserted.
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll
};
enum TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = TORVSet<TResyncModeItem, 8>;
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TORVSet<TFilterOption, 8>;
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TORVSet<TLocateOption, 8>;
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// A bookmark's bytes; empty is no bookmark.
using TBookmark = std::vector<uint8_t>;
// A record buffer of the subclass's layout (GetRecordSize bytes or its own).
using TRecordBuffer = uint8_t*;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// Provider support: how one record of a delta is applied.
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
// A named value a dataset hands a provider for its data packet.
struct TPacketAttribute {
  TORVString Name;
  TVariant Value;
  bool IncludeInDelta = false;
};
using TPacketAttributes = std::vector<TPacketAttribute>;

// The record window. FBuffers holds FBufferCount + 1 buffers: the first
// FRecordCount show records in order (the active one at FActiveRecord),
// the one after them is the spare that GetRecord fills before it joins the
// window. FCurrentRecord is the window buffer the cursor stands on, -1
// when the cursor moved elsewhere (CursorPosChanged); UpdateCursorPos puts
// the cursor back on the active record. Invariants: 0 <= FRecordCount <=
// FBufferCount; FActiveRecord < FRecordCount unless FRecordCount is 0;
// FCurrentRecord < FRecordCount. FBufferCount is the largest buffer count
// of the data links, at least 1.
//
// A dataset is used by one thread at a time and takes no lock;
// CheckInvariants asserts the window's rules in the test build at the end
// of every move and every change of the buffer count.
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;
  void BeforeDestruction() override;

  // Opening and closing.
  bool GetActive() const { return FState != dsInactive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState GetState() const { return FState; }

  // Navigation: the before- and after-scroll events surround each move.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves by Distance records; returns how far it moved.
  int32_t MoveBy(int32_t Distance);
  bool GetBOF() const { return FBOF; }
  bool GetEOF() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  void Refresh();
  // The window refilled around the cursor's position (rmCenter: the record
  // in the middle; rmExact: the record must still be there).
  virtual void Resync(TResyncMode Mode);
  void CursorPosChanged() { FCurrentRecord = -1; }
  void UpdateCursorPos();

  // Editing.
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  // Sets every data field from the record's field values.
  void ClearFields();
  bool GetModified() const { return FModified; }
  bool GetCanModify() { return GetCanModifyState(); }

  // Fields.
  TFieldDefs& GetFieldDefs() { return FFieldDefs; }
  TFields& GetFields() { return FFields; }
  TField* FindField(const TORVString& FieldName) const { return FFields.FindField(FieldName); }
  // An unknown name raises "Field '%s' not found".
  TField* FieldByName(const TORVString& FieldName) const;
  bool GetDefaultFields() const { return FDefaultFields; }
  bool GetAutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }
  int32_t GetCalcFieldsSize() const { return FCalcFieldsSize; }

  // Records and bookmarks.
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t /*Value*/) {}
  virtual bool IsSequenced() { return true; }
  int32_t GetBookmarkSize() const { return FBookmarkSize; }
  // The active record's bookmark; empty when there is none.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  // -1, 0 or 1; an empty bookmark sorts first.
  virtual int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2);
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  bool GetBookmarkAvailable();
  // The active record's buffer, nil without one.
  TRecordBuffer GetActiveBuffer() const;

  // Field data. The FieldNo forms serve data fields, the Field forms any.
  virtual bool GetFieldData(TField* Field, uint8_t* Buffer);
  virtual bool GetFieldData(int32_t FieldNo, uint8_t* Buffer);
  virtual void SetFieldData(TField* Field, const uint8_t* Buffer);
  virtual TVariant GetStateFieldValue(TDataSetState State, TField* Field);
  virtual void SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value);
  // A stream over a large-object field; nil where the subclass has none.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  virtual void CloseBlob(TField* /*Field*/) {}

  // Filters, searches: entry points whose subclasses do the work.
  const TORVString& GetFilter() const { return FFilterText; }
  virtual void SetFilter(const TORVString& Value) { FFilterText = Value; }
  bool GetFiltered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  const TFilterOptions& GetFilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(const TFilterOptions& Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& GetOnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }
  // Moves to the first record whose KeyFields (";"-separated) equal
  // KeyValues (one value, or one per field); False, not moving, when none.
  virtual bool Locate(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues,
                      TLocateOptions Options);
  // ResultFields' value of the record Locate would find, without moving;
  // Null when none.
  virtual TVariant Lookup(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues,
                          const TORVString& ResultFields);
  virtual bool FindRecord(bool /*Restart*/, bool /*GoForward*/) { return false; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }

  // Data links and the master of a detail dataset.
  int32_t GetBufferCount() const { return FBufferCount; }
  virtual TDataSource* GetDataSource() { return nullptr; }
  // Called by TDataSource when it shows or stops showing this dataset.
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  // The window grows to the largest buffer count of the links.
  void UpdateBufferCount();
  // Tells the data links and reacts itself (field changes recalculate).
  virtual void DataEvent(TDataEvent Event, TField* Info);
  int32_t GetActiveRecord() const { return FActiveRecord; }
  int32_t GetWindowRecordCount() const { return FRecordCount; }
  // Which window record the dataset shows; data links move it while they
  // draw each record.
  void SetActiveRecord(int32_t Value);

  // Events.
  void SetBeforeOpen(TDataSetNotifyEvent Value) { FBeforeOpen = std::move(Value); }
  void SetAfterOpen(TDataSetNotifyEvent Value) { FAfterOpen = std::move(Value); }
  void SetBeforeClose(TDataSetNotifyEvent Value) { FBeforeClose = std::move(Value); }
  void SetAfterClose(TDataSetNotifyEvent Value) { FAfterClose = std::move(Value); }
  void SetBeforeInsert(TDataSetNotifyEvent Value) { FBeforeInsert = std::move(Value); }
  void SetAfterInsert(TDataSetNotifyEvent Value) { FAfterInsert = std::move(Value); }
  void SetBeforeEdit(TDataSetNotifyEvent Value) { FBeforeEdit = std::move(Value); }
  void SetAfterEdit(TDataSetNotifyEvent Value) { FAfterEdit = std::move(Value); }
  void SetBeforePost(TDataSetNotifyEvent Value) { FBeforePost = std::move(Value); }
  void SetAfterPost(TDataSetNotifyEvent Value) { FAfterPost = std::move(Value); }
  void SetBeforeCancel(TDataSetNotifyEvent Value) { FBeforeCancel = std::move(Value); }
  void SetAfterCancel(TDataSetNotifyEvent Value) { FAfterCancel = std::move(Value); }
  void SetBeforeDelete(TDataSetNotifyEvent Value) { FBeforeDelete = std::move(Value); }
  void SetAfterDelete(TDataSetNotifyEvent Value) { FAfterDelete = std::move(Value); }
  void SetBeforeScroll(TDataSetNotifyEvent Value) { FBeforeScroll = std::move(Value); }
  void SetAfterScroll(TDataSetNotifyEvent Value) { FAfterScroll = std::move(Value); }
  void SetOnNewRecord(TDataSetNotifyEvent Value) { FOnNewRecord = std::move(Value); }
  void SetOnCalcFields(TDataSetNotifyEvent Value) { FOnCalcFields = std::move(Value); }

  // Provider operations: what a provider asks of the dataset it serves.
  // These are the framework's answers; subclasses give their own.
  virtual void PSGetAttributes(TPacketAttributes& /*List*/) {}
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual TORVString PSGetQuoteChar() { return TORVString(); }
  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*Commit*/) {}
  virtual void PSReset() {}
  // True when the dataset applied the record itself.
  virtual bool PSUpdateRecord(TUpdateKind /*UpdateKind*/, TDataSet* /*Delta*/) { return false; }
  // The update error that reports E, the failure after Prev (nil for the
  // first): an update error as it is, any other with code 0.
  virtual std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);

  // Raises "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // Raises "Cannot perform this operation on an open dataset".
  void CheckInactive() const;

  // Field list upkeep, called by TField.
  void AddField(TField* Field);
  void RemoveField(TField* Field);

 protected:
  // The subclass's record contract.
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  // Bytes of a record's data; 32-bit, since a row may pass 64 KB.
  virtual int32_t GetRecordSize() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalEdit() {}
  virtual void InternalPost();
  virtual void InternalDelete() = 0;
  virtual void InternalCancel() {}
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalHandleException();
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) = 0;
  virtual bool GetCanModifyState() { return true; }

  // Steps that subclasses extend.
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void ClearCalcFields(TRecordBuffer /*Buffer*/) {}
  virtual void DoOnNewRecord();
  virtual void DoBeforeDelete();
  virtual void DoBeforeClose();
  virtual bool GetCurrentRecord(TRecordBuffer /*Buffer*/) { return false; }
  virtual int32_t GetNextRecords();
  virtual int32_t GetPriorRecords();
  // Engine-computed fields of Buffer computed again (nothing here).
  virtual void RefreshInternalCalcFields(TRecordBuffer /*Buffer*/) {}
  virtual void SetBlockReadSize(int32_t Value);
  void SetBookmarkSize(int32_t Value) { FBookmarkSize = Value; }

  // Fields from the definitions; bound to their definitions by name, the
  // calculated ones given their offsets in the calculated area.
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  // The calculated fields of Buffer: OnCalcFields in the calc-fields state.
  void GetCalcFields(TRecordBuffer Buffer);
  void CalculateFields(TRecordBuffer Buffer);
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetState(TDataSetState Value);
  bool GetInternalCalcFields() const { return FInternalCalcFields; }
  TRecordBuffer GetCalcBuffer() const { return FCalcBuffer; }
  // The spare buffer after the window, which Lookup reads into.
  TRecordBuffer GetTempBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[FRecordCount]; }
  int32_t GetWindowBufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
  TRecordBuffer GetBuffer(int32_t Index) const { return FBuffers.at(static_cast<std::size_t>(Index)); }
  void SetModified(bool Value) { FModified = Value; }
  // Raises "Dataset not in edit or insert mode" outside them.
  void CheckEditState() const;
  // Raises "Cannot modify a read-only dataset".
  void CheckCanModify();
  void ClearBuffers();
  // Frees every record buffer; UpdateBufferCount makes them again.
  void FreeBuffers();
  // Closes without the close events, ignoring failures: for a dataset
  // being freed whose Close raised.
  void ForceClose();
  void DoBeforeScroll() { DoEvent(FBeforeScroll); }
  void DoAfterScroll() { DoEvent(FAfterScroll); }

 public:
  // The record window's rules (above), with each of its buffers there and
  // distinct; raises std::logic_error when one is broken.
  void CheckInvariants() const;

 private:
  friend struct TORVTestAccess;

  void DoOpen();
  void DoClose();
  void SetBufferCount(int32_t Value);
  void SetBufListSize(int32_t Value);
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void SetCurrentRecord(int32_t Index);
  // Moves buffer CurIndex to NewIndex, shifting those between.
  void MoveBuffer(int32_t CurIndex, int32_t NewIndex);
  void BeginInsertAppend();
  void EndInsertAppend();
  void UpdateCalcFields();
  void DoEvent(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
  }

  TDataSetState FState = dsInactive;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FAutoCalcFields = true;
  bool FDefaultFields = false;
  bool FInternalCalcFields = false;
  int32_t FCalcFieldsSize = 0;
  int32_t FBookmarkSize = 0;
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  std::vector<TRecordBuffer> FBuffers;
  TRecordBuffer FCalcBuffer = nullptr;
  TFieldDefs FFieldDefs;
  TFields FFields;
  // Not owned: the sources that show this dataset.
  std::vector<TDataSource*> FDataSources;
  TORVString FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions;
  TFilterRecordEvent FOnFilterRecord;
  TDataSetNotifyEvent FBeforeOpen, FAfterOpen, FBeforeClose, FAfterClose;
  TDataSetNotifyEvent FBeforeInsert, FAfterInsert, FBeforeEdit, FAfterEdit;
  TDataSetNotifyEvent FBeforePost, FAfterPost, FBeforeCancel, FAfterCancel;
  TDataSetNotifyEvent FBeforeDelete, FAfterDelete, FBeforeScroll, FAfterScroll;
  TDataSetNotifyEvent FOnNewRecord, FOnCalcFields;
};

}  // namespace orv
