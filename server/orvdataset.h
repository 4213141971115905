// The dataset component: an engine cursor, local or remote, presented as a
// framework dataset. Each record buffer names one engine cursor row, which
// holds the record's data; the buffer itself holds only that row's index,
// the calculated fields and the bookmark.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "server/orvdatasetbase.h"
#include "server/orvintervaltype.h"

namespace orv {

class TORVContainedBookmarkValues;
class TORVCursor;
class TORVCursorRow;
class TORVValue;

// The field type of a cursor column (engine type, subtype, identity) under
// a cursor character set; ftUnknown for types above 14 and character sets
// other than ANSI and Unicode.
TFieldType ColumnFieldType(int32_t CharacterSet, int32_t DataType, int32_t SubType, bool Identity);

class TORVDataSet;
// Asked to move to record number Value when a sequence field is set.
using TORVSetSequenceEvent = std::function<void(TORVDataSet* Sender, int32_t Value)>;

// Record buffer (FRecordBufferSize bytes, zero-filled when made):
//   0-3                     Int32 index of the buffer's row in FCursorRows
//   4 .. 4+CalcFieldsSize-1 calculated fields at their offsets: a value
//                           flag byte, then the field's data
//   FRecordInfoOffset       Int32 record number (-1 without a sequence
//                           field, 0 in a new record), then the bookmark
//                           flag byte
//   FBookmarkOffset         the bookmark, BookmarkSize bytes
//
// Bookmark: per bookmark column a NULL flag byte (1 = NULL) and the value's
// engine image in a slot of the column's index size (for a character
// column plus one character, less 2 for VarChar); then the Int32 row ID
// when the cursor's bookmarks carry it.
//
// Invariants while open: every buffer of the framework and the two extra
// buffers name a distinct live slot of FCursorRows; FNumUsedCursorRows
// counts the live slots. One thread at a time uses a dataset.
class TORVDataSet : public TDataSet {
 public:
  explicit TORVDataSet(TComponent* AOwner);
  ~TORVDataSet() override;
  void BeforeDestruction() override;

  // The cursor; nil while closed.
  TORVCursor* GetHandle() const { return FHandle; }
  // The active record's cursor-row update counter.
  int32_t GetRecordUpdateCounter();
  bool GetAutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  bool GetCopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  // The cursor's while open, else the requested value.
  bool GetReadOnly() const;
  // Only while inactive.
  void SetReadOnly(bool Value);
  int32_t GetRemoteReadSize() const { return FRemoteReadSize; }
  // Values of 0 or less are ignored; while open also the cursor's RowsToRead.
  void SetRemoteReadSize(int32_t Value);
  double GetFilterExecutionTime() const { return FFilterExecutionTime; }
  bool GetCachingUpdates() const { return FCachingUpdates; }
  bool GetCachedUpdatesModified() const { return FCachedUpdatesModified; }
  void SetOnSetSequence(TORVSetSequenceEvent Value) { FOnSetSequence = std::move(Value); }
  TField* GetSequenceField() const { return FSequenceField; }

  void FlushBuffers();
  // With the session's retry count and wait time.
  void LockCurrentRecord();
  void UnlockCurrentRecord();
  void UnlockAllRecords();
  bool RecordIsLocked();
  // Of the first cursor column of that name (letter case ignored).
  TORVYearMonthIntervalType GetYearMonthIntervalTypeForField(const TORVString& FieldName);
  TORVDayTimeIntervalType GetDayTimeIntervalTypeForField(const TORVString& FieldName);
  // A character or CLOB column's collation name, else empty.
  TORVString GetCollationForField(const TORVString& FieldName);

  // An Integer field that holds the record number; an empty name clears it.
  virtual void SetSequenceField(const TORVString& FieldName);
  // Fires OnSetSequence.
  virtual void SetSequence(int32_t Value);

  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNo(int32_t Value) override;
  bool IsSequenced() override { return FSequenceField != nullptr; }
  int32_t CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  bool GetFieldData(TField* Field, uint8_t* Buffer) override;
  bool GetFieldData(int32_t FieldNo, uint8_t* Buffer) override;
  void SetFieldData(TField* Field, const uint8_t* Buffer) override;
  void SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value) override;
  void DataEvent(TDataEvent Event, TField* Info) override;

  // Large objects (bodies beside TORVBlobStream): a writing mode needs the
  // edit, insert or set-key state; CloseBlob unloads the active record's
  // contents.
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void CloseBlob(TField* Field) override;
  friend class TORVBlobStream;

 protected:
  virtual TRecordBuffer GetActiveRecordBuffer();
  // The filter state kept aside while updates are cached; nothing to keep
  // without cached updates.
  virtual void SaveStateData() {}
  virtual void ClearStateData() {}
  virtual void RestoreStateData() {}
  // A new state starts or ends an edit: no large-object field counts as
  // changed any more.
  void ResetBlobFieldsModified();
  // Rebuilds the rows, buffers and layout after the cursor was replaced.
  virtual void ResetCursorRows();
  // The cursor to open; nil here (subclasses make it).
  virtual TORVCursor* CreateHandle() { return nullptr; }
  // Frees the cursor.
  virtual void DestroyHandle();
  virtual void SetFieldDisplayLabels();
  virtual void PrepareCursor() {}
  virtual void UnprepareCursor() {}
  virtual void SetFieldOrigins();

  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() override { return FHandle != nullptr; }
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  int32_t GetRecordSize() override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  int32_t GetNextRecords() override;
  int32_t GetPriorRecords() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void DoOnNewRecord() override;
  void InternalEdit() override;
  void InternalPost() override;
  void DoBeforeDelete() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalRefresh() override;
  void DoBeforeClose() override;
  void RefreshInternalCalcFields(TRecordBuffer Buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  bool GetCanModifyState() override { return FCanModify && !FReadOnly; }
  void SetBlockReadSize(int32_t Value) override;

  // The cursor row of a record buffer.
  TORVCursorRow& CursorRow(TRecordBuffer Buffer) const;
  // The row value behind data field FieldNo (1-based).
  TORVValue& RowValue(TORVCursorRow& Row, int32_t FieldNo) const;
  TRecordBuffer GetFilterRecordBuffer() const { return FFilterRecordBuffer; }
  TRecordBuffer GetOldRecordBuffer() const { return FOldRecordBuffer; }
  void SetHandle(TORVCursor* Value) { FHandle = Value; }

  TORVCursor* FHandle = nullptr;
  bool FCachingUpdates = false;
  bool FCachedUpdatesModified = false;
  double FFilterExecutionTime = 0;

 private:
  // Copies Source's row and the bytes after its row index into Target.
  void CopyBuffer(TRecordBuffer Source, TRecordBuffer Target);
  // Reads the cursor's current row into Buffer (the spec's "fill").
  void FillBuffer(TRecordBuffer Buffer);
  void WriteBookmark(TORVCursorRow& Row, uint8_t* Data);
  // Data into Values; False when Data is shorter than a bookmark.
  void ReadBookmark(const uint8_t* Data, TORVContainedBookmarkValues& Values);
  int32_t ReadRowID(const uint8_t* Data) const;
  int32_t NewCursorRow();
  void FreeCursorRows();
  void ComputeLayout();
  void FreeExtraBuffers();

  std::vector<std::unique_ptr<TORVCursorRow>> FCursorRows;
  int32_t FNumUsedCursorRows = 0;
  std::unique_ptr<TORVContainedBookmarkValues> FBookmarkValues1;
  std::unique_ptr<TORVContainedBookmarkValues> FBookmarkValues2;
  // The slot of each bookmark column, flag included.
  std::vector<int32_t> FBookmarkSlots;
  // The row position of each cursor column (FieldNo - 1).
  std::vector<int32_t> FColumnPositions;
  bool FReadOnly = false;
  bool FCanModify = false;
  TRecordBuffer FFilterRecordBuffer = nullptr;
  TRecordBuffer FOldRecordBuffer = nullptr;
  int32_t FBookmarkOffset = 0;
  int32_t FRecordInfoOffset = 0;
  int32_t FRecordBufferSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 10;
  TField* FFieldChanged = nullptr;
  bool FInternalCalcFieldsChanging = false;
  TField* FSequenceField = nullptr;
  TORVSetSequenceEvent FOnSetSequence;
  bool FDestroying = false;
};

}  // namespace orv
