// The dataset component: an engine cursor, local or remote, presented as a
// framework dataset. Each record buffer names one engine cursor row, which
// holds the record's data; the buffer itself holds only that row's index,
// the calculated fields and the bookmark.
//
// From Open to a record on screen:
// 1. `TDataSet::SetActive(True)`: before-open event, then `OpenCursor`
//    (`TORVDataSet`: `CreateHandle` makes the cursor; none raises "Error
//    creating table handle") and `InternalOpen`: the bookmark layout from the
//    cursor's bookmark columns, the field definitions from its cursor columns
//    (`ColumnFieldType`), default fields unless the application made
//    persistent ones, binding (calculated fields get their offsets in the
//    calculated area), then the record-buffer layout, the two extra buffers
//    and the cursor's `First`.
// 2. The window: the framework keeps `BufferCount` + 1 record buffers (the
//    largest buffer count of the data links, at least 1; the last one is the
//    spare). `GetNextRecord` reads the record after the window's last into the
//    spare and rotates it in; `GetPriorRecord` the mirror. `Resync` rebuilds the
//    window around the cursor's current row. While the framework fills its
//    window the cursor's `RowsToRead` is raised to the buffer count.
// 3. A record buffer holds no data: bytes 0-3 name a cursor row (one per
//    buffer, reused by slot), then the calculated area, the record number,
//    the bookmark flag and the bookmark. Fields read and write the row's values
//    in place (`SaveRaw`/`LoadRaw` in the data-access layout); a field converts
//    through a scratch engine value of its column's exact type.
// 4. Editing: `Edit` re-reads and locks the row (`GetCurrentRow` with lock);
//    `Post` updates or inserts the row, then sets the cursor on the row's key
//    kept from before the write (a cursor may keep its order position or hand
//    back another row after a write), and rebuilds the window. `Cancel` of an
//    edit gives the lock back through the cursor's `Cancel`; of an insert it
//    calls nothing.
// 5. Bookmarks are the bookmark columns' values in their engine layout
//    (a NULL flag and a slot per column) plus the row ID when the cursor's
//    bookmarks carry it; `CompareBookmarks` decodes both into scratch key
//    values.
//
// Filters: the Filter text is one expression filter of the cursor, built
// when the dataset is filtered (or for the length of a `FindRecord` on an
// unfiltered one) and dropped at close; `OnFilterRecord` is the cursor's row
// filter, which fills the filter buffer's row and runs the handler in the
// filter state. A row filter's scan that finds no row further on comes back
// to the row it left, without BOF or EOF: the dataset's reads take standing
// still for the end, and `FindRecord` judges where the cursor got to by the
// rows' keys against the record it started from.
//
// Cached updates: `BeginCachedUpdates` swaps the dataset onto the caching
// cursor that the real cursor's `StartCachedUpdates` returns. The real cursor
// owns that cursor and frees it with itself, so the dataset never frees it;
// `FCachedHandle` holds the real cursor until apply, cancel or close give it
// back. The filter state (text, options, Filtered, the expression filter's
// handle) is kept aside meanwhile: the real cursor's expression filter stays
// active, its row filter is unbound (it would fill a buffer the cache
// replaced), and the end restores both.
//
// A `TORVDBDataSet` holds its database while any of its database flags is
// set (`dbfOpened` while open, `dbfProvider` during a provider transaction,
// a query's `dbfPrepared`): the first flag opens it through the session named
// `SessionName` (`TORVSession.OpenDatabase`, one reference) and registers the
// dataset as its client; the last flag unregisters and gives the reference
// back (`TORVSession.CloseDatabase`). A database that closes tells its
// datasets to `Disconnect`, the last registered first; the session neither
// closes nor frees a database that its datasets release during that close.
//
// A record read that fails raises by the component error rule (a probing
// read, DoCheck False, answers grError): a failure never passes for the end
// of the data. Field accessors raise `EORVError` too, a value error naming
// the value the application gave.
//
// Invariants of the dataset: every framework buffer and the two extra
// buffers name distinct live cursor rows; `FActiveRecord` < `FRecordCount`
// unless the window is empty; `FCurrentRecord` is the window buffer the
// cursor stands on or -1. A dataset and its cursor are used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/orvtype.h"
#include "server/orvdatasetbase.h"
#include "server/orvintervaltype.h"

namespace orv {

class TORVContainedBookmarkValues;
class TORVCursor;
class TORVDataSetUpdateObject;
class TParams;
class TORVCursorRow;
class TORVValue;
class TStream;

// The field type of a cursor column (engine type, subtype, identity) under
// a cursor character set; ftUnknown for types above 14 and character sets
// other than ANSI and Unicode.
TFieldType ColumnFieldType(int32_t CharacterSet, int32_t DataType, int32_t SubType, bool Identity);

// Text transfer: the file format and encoding of Import and Export. The
// engine takes the format's ordinal and the encoding as -1 (automatic), 0
// (ANSI) or 1 (Unicode).
enum TORVFileFormat : uint8_t { ffDelimited, ffXML };
enum TORVFileEncoding : uint8_t { feAuto, feAnsi, feUnicode };

// What an apply of cached updates does with a cached insert whose key
// another session inserted meanwhile, and with a cached update of a row
// another session deleted.
enum TORVApplyCachedUpdatesOption : uint8_t { acMergeDuplicateInserts, acIgnoreMissingUpdates, acInsertMissingUpdates };
using TORVApplyCachedUpdatesOptions = TORVSet<TORVApplyCachedUpdatesOption, 8>;

class TORVDataSet;
// Asked to move to record number Value when a sequence field is set.
using TORVSetSequenceEvent = std::function<void(TORVDataSet* Sender, int32_t Value)>;
// Asked to apply one record of a provider's delta; sets UpdateAction.
using TUpdateRecordEvent =
    std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& UpdateAction)>;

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

  // Filters and searching. The Filter text becomes a cursor filter while
  // the dataset is filtered; OnFilterRecord sees each row in the filter
  // state. Setters on an active filtered dataset move to the first record.
  void SetFilter(const TORVString& Value) override;
  void SetFilterOptions(const TFilterOptions& Value) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;
  // An empty KeyFields raises "No fields specified for locate".
  bool Locate(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues, TLocateOptions Options) override;
  // ResultFields names one field.
  TVariant Lookup(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues,
                  const TORVString& ResultFields) override;
  // Searches with the Filter text even while the dataset is not filtered.
  bool FindRecord(bool Restart, bool GoForward) override;

  // Streams and text. A stream holds the cursor stream's blocks without the
  // leading size; a load rewinds the source first.
  void LoadFromStream(TStream& SourceStream);
  void SaveToStream(TStream& DestStream);
  // The store file ImportFile into the table, or the rows into ExportFile.
  virtual void Import(const TORVString& ImportFile, const TORVString& StoreName,
                      const std::vector<TORVString>& ColumnsToImport, TORVFileFormat Format,
                      TORVFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                      const TORVString& DateFormatStr, const TORVString& TimeFormatStr, const TORVString& AMStr,
                      const TORVString& PMStr, char16_t DecimalChar, const TORVString& TrueStr,
                      const TORVString& FalseStr, bool UseHeaders, int32_t MaxRows);
  virtual void Export(const TORVString& ExportFile, const TORVString& StoreName,
                      const std::vector<TORVString>& ColumnsToExport, TORVFileFormat Format,
                      TORVFileEncoding Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                      const TORVString& DateFormatStr, const TORVString& TimeFormatStr, const TORVString& AMStr,
                      const TORVString& PMStr, char16_t DecimalChar, const TORVString& TrueStr,
                      const TORVString& FalseStr, bool IncludeHeaders, int32_t MaxRows);

  // Cached updates: edits go to a private copy of the cursor's rows until
  // they are applied to the table together or cancelled. The filter state
  // is kept aside meanwhile and comes back at the end.
  void BeginCachedUpdates();
  // A failing apply keeps the cache and its edits.
  void ApplyCachedUpdates(TORVApplyCachedUpdatesOptions Options = {});
  void CancelCachedUpdates();

  // ---- Update object and provider operations (orvdatasetprovider.cpp) ----
 public:
  TORVDataSetUpdateObject* GetUpdateObject() const { return FUpdateObject; }
  // Links both ways: the old object stops serving this dataset, and a new
  // one that served another dataset leaves it without an update object.
  void SetUpdateObject(TORVDataSetUpdateObject* Value);
  const TUpdateRecordEvent& GetOnUpdateRecord() const { return FOnUpdateRecord; }
  void SetOnUpdateRecord(TUpdateRecordEvent Value) { FOnUpdateRecord = std::move(Value); }

  // An engine or component error becomes an update error with its message,
  // code and the previous error's code; others as the framework's.
  std::unique_ptr<EUpdateError> PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) override;
  bool PSIsSQLSupported() override { return true; }
  // Re-reads the open cursor.
  void PSReset() override;
  // True only when OnUpdateRecord answers uaApplied.
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

 protected:
  // Adds parameter Name of engine parameter type ParamType to Params.
  virtual void ParamFound(const TORVString& Name, int32_t ParamType, TParams& Params);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TORVDataSetUpdateObject* FUpdateObject = nullptr;
  TUpdateRecordEvent FOnUpdateRecord;
  // ---- end of update object and provider operations ----

 protected:
  virtual TRecordBuffer GetActiveRecordBuffer();
  // The filter state kept aside while updates are cached.
  virtual void SaveStateData();
  virtual void ClearStateData();
  virtual void RestoreStateData();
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

  // Filters and searching.
  // A cursor filter of Text; 0 when the cursor aborted.
  int32_t CreateExprFilter(const TORVString& Text, const TFilterOptions& Options);
  // Handle becomes NewHandle, the filter it named dropped; while filtered
  // the new one is activated.
  void SetActiveFilter(int32_t& Handle, int32_t NewHandle);
  void ActivateFilters();
  void DeactivateFilters(bool IgnoreErrors);
  // The cursor's row filter: OnFilterRecord in the filter state.
  void RecordFilter(bool& Accept);
  void SetFilterData(const TORVString& Text, const TFilterOptions& Options);
  void InternalSetFiltered(bool Value);
  bool LocateRecord(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues, TLocateOptions Options);

  // Cached updates.
  // Cancels a pending edit, puts the real cursor back and restores the
  // filter state; the caching flags are cleared whatever fails.
  void EndCachedUpdates();
  // A refresh while caching: the cache loaded again from the table.
  void RestartCachedUpdates();
  // Closing while caching: the real cursor and the saved filter state back,
  // so that the close drops the real cursor's filter.
  void AbandonCachedUpdates();

  TORVCursor* FHandle = nullptr;
  bool FCachingUpdates = false;
  bool FCachedUpdatesModified = false;
  double FFilterExecutionTime = 0;

 private:
  // Binds or unbinds the cursor's row filter to RecordFilter.
  void BindRecordFilter(bool Bind);
  bool FindOnCursor(bool Restart, bool GoForward, const TBookmark& Start);

  // Filter state.
  bool FInternalFiltered = false;
  int32_t FExprFilterHandle = 0;
  // Cached updates: the real cursor while the dataset works on the caching
  // cursor that the real one owns (never freed here), and the filter state
  // kept aside.
  TORVCursor* FCachedHandle = nullptr;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  TORVString FSaveFilterText;
  TFilterOptions FSaveFilterOptions;
  int32_t FSaveExprFilterHandle = 0;
  TFilterRecordEvent FSaveOnFilterRecord;
  double FSaveFilterExecutionTime = 0;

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
  // The cursor stands where First or Last put it under a row filter.
  bool FCursorAtFirst = false;
  bool FCursorAtLast = false;
};

}  // namespace orv
