// A cursor that lives on a server, as its client sees it. The server keeps
// the real cursor under a handle; the client keeps the last batch of rows
// the server read ahead (up to RowsToRead records) and moves inside it
// without a request until it is used up. Because those moves are invisible
// to the server, every request that depends on the position first tells
// the server which row the client shows (the synchronize state: the
// current row's bookmark and the cached BOF and EOF).
//
// Row cache: a sequence of records, each a 4-byte row number and the plain
// row image of RowsetRowSize bytes. The position points at the current
// record's image, just behind its row number.
//
// Nothing of a reply is trusted: a batch whose byte count is no whole
// number of records within the reply, or whose current record starts none
// of them, and a large object or cursor stream whose size passes the
// reply's bytes lose the connection (1101) and leave the cache as it was.
//
// The client's cursor:
// - `TORVRemoteCursor` (`orvremotecursor`) keeps the last batch of rows the
//   server read ahead (records of a row number and the plain row image) and
//   moves inside it without a request; a request that depends on the
//   position first sends the bookmark of the row the client shows, taken
//   when the request is written, since moves inside the batch read no row.
//   A batch whose byte count is no whole number of records within the reply,
//   or whose current record starts none, and a large object or cursor
//   stream larger than the reply, lose the connection (1101) and leave the
//   cache as it was. Cached updates are discarded only once the server
//   applied them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "catalog/orvcursor.h"
#include "core/orvhandle.h"

namespace orv {

class TORVContainedBookmarkValues;
class TORVContainedCursorKeyValues;
class TORVCursorRow;
class TORVIndexedLocalCursor;
class TORVMemoryStream;
class TORVRemoteDatabaseManager;
class TORVRemoteRequest;
class TORVRemoteSessionManager;

// A filter on the server's cursor, under a handle of the client's own.
class TORVRemoteFilter : public TORVHandleObject {
 public:
  TORVRemoteFilter(int32_t ServerHandleToUse, const TORVString& FilterToUse)
      : FServerHandle(ServerHandleToUse), FFilter(FilterToUse) {}

  int32_t GetServerHandle() const { return FServerHandle; }
  const TORVString& GetFilter() const { return FFilter; }

 private:
  int32_t FServerHandle;
  TORVString FFilter;
};

// The last result description a database read and, while no cursor owns
// it, its parse, which the cursor freed last handed back. A result cursor
// whose description arrives in exactly those bytes takes the parse instead
// of reading them: the same bytes read by the same session give the same
// lists, so nothing the server changes (a column added, dropped, renamed or
// retyped, an index made, another statement) can survive a reuse. Lists a
// caller was handed go back only while they still save as those bytes.
class TORVResultDescriptionSlot {
 public:
  // True when the bytes at Reply's position equal the kept ones and a parse
  // made with Parser was waiting: Cursor took it and Reply is past them.
  bool Adopt(TORVCursor& Cursor, TORVMemoryStream& Reply, const void* Parser, uint64_t& Generation);
  // Keeps Count bytes from Start as the last description read, for a
  // parse made with Parser; the generation that names them.
  uint64_t Remember(const uint8_t* Start, int64_t Count, const void* Parser);
  // The parse of Generation's bytes back from a cursor being freed; lists
  // HandedOut to a caller only while they still save as those bytes.
  void HandBack(TORVCursor& Cursor, uint64_t Generation, bool HandedOut);

 private:
  TORVBytes FBytes;
  const void* FParser = nullptr;
  uint64_t FGeneration = 0;
  TORVCursor::TORVDescription FParsed;
};

class TORVRemoteCursor : public TORVCursor {
 public:
  // Registers in the database's cursor list; the creator loads the
  // description (LoadDescription) before the cursor is used.
  TORVRemoteCursor(TORVRemoteDatabaseManager* DatabaseManagerToUse, int32_t ServerHandleToUse,
                   const TORVString& CursorName, bool OpenReadOnly, bool OpenExclusive);
  // Frees the caching cursor and asks the server to free its cursor
  // (unless the description failed to load); never raises.
  ~TORVRemoteCursor() override;

  // Columns, cursor columns (for a table only from servers of 2.03 on),
  // indexes and the first state, from a reply; ForTable is an Open Table
  // reply. A description that fails to load leaves the server's cursor to
  // its session: the failure happens under the creating request's lock,
  // so the cursor then goes without a request of its own.
  void LoadDescription(TORVMemoryStream& Reply, bool ForTable);
  // What a run reads ahead for the cursor it makes: a new cursor's
  // RowsToRead, which First then finds unchanged unless the caller set
  // its own.
  static constexpr int32_t FirstBatchRows = 1;
  // The state and rows First would answer with Rows to read, from the
  // reply of the run that made the cursor. Kept aside, so that every
  // answer stays as it was until First takes them, which it does only
  // while nothing reached the server since; a batch that breaks the row
  // cache's rules loses the connection (1101). The batch moved the
  // server's cursor: until First, a synchronize state names the batch's
  // first row, where the run left it.
  void LoadFirstBatch(TORVMemoryStream& Reply, int32_t Rows);

  int32_t GetActiveIndex() override { return FActiveIndex; }
  void SetActiveIndex(int32_t Value) override;
  bool GetRangeInEffect() override { return FRangeInEffect; }
  TORVKeyValues* GetRangeStartValues() override;
  TORVKeyValues* GetRangeEndValues() override;
  bool GetBOF() override { return FCachedBOF; }
  bool GetEOF() override { return FCachedEOF; }
  bool GetFiltersInEffect() override { return FFiltersInEffect; }
  double GetFilterExecutionTime() override { return FFilterExecutionTime; }
  int32_t GetRowNumber() override { return FRowNumber; }
  void SetRowNumber(int32_t Value) override;
  int32_t GetRowCount() override { return FRowCount; }
  int32_t GetTotalRowCount() override { return FTotalRowCount; }
  void InternalGetCurrentRow(TORVCursorRow& Row) override;
  void InternalNext() override;
  void InternalPrior() override;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                      bool Decompress) override;
  // Nothing: Insert and Update send the rows with their large objects.
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  // Over the fetched row, with the session's remote evaluator.
  void Evaluate(TORVExprToken* Tokens, TORVRowValues& RowValues, TORVValue& Value) override;
  TORVString GetCollationName(int32_t ID) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  void LockRow(TORVCursorRow& RowToLock, int32_t RetryCount, int32_t WaitTime) override;
  void UnlockRow(TORVCursorRow& RowToUnlock) override;
  void UnlockAllRows() override;
  void InitializeRow(TORVCursorRow& NewRow) override;
  void GetCurrentRow(TORVCursorRow& CurrentRow, bool LockIt) override;
  // Each loads the new current row into the row given.
  bool Insert(TORVCursorRow& NewRow) override;
  bool Update(TORVCursorRow& ExistingRow) override;
  bool Delete(TORVCursorRow& ExistingRow) override;
  void Cancel(TORVCursorRow& ExistingRow) override;
  void Flush() override;
  bool SetToBookmark(TORVKeyValues& BookmarkValues) override;
  void SetToSequenceNumber(int32_t Value) override;
  void SetToRowValues(TORVRowValues& Values) override;
  bool Locate(TORVMappedCursorColumns& ColumnsToSearch, TORVValues& ColumnValues, int32_t PartialLength,
              bool CaseInsensitive) override;
  bool Find(TORVKeyValues& Values, bool NearestMatch, bool CaseInsensitive) override;
  void SetRange(TORVKeyValues& StartValues, TORVKeyValues& EndValues) override;
  void CancelRange() override;
  // The server has no handler for these and answers 1103.
  void SetSequenceRange(int32_t StartSeqNumber, int32_t EndSeqNumber) override;
  void CancelSequenceRange() override;
  // Filter layers exist on the server's side only: 1000.
  int32_t NewFilterLayer() override;
  // A handle of the client's; nothing moves.
  int32_t CreateFilter(const TORVString& FilterExpression, bool CaseInsensitiveMatch, bool NoPartialMatch,
                       bool OptimizationCosts) override;
  // An unknown handle raises 1001 before anything is sent.
  void DropFilter(int32_t FilterHandle) override;
  void ActivateFilter(int32_t FilterHandle) override;
  void DeactivateFilter(int32_t FilterHandle) override;
  // Sends the source from its position to its end; BytesToLoad is unused.
  void LoadFromStream(TORVStream& SourceStream, int32_t BytesToLoad) override;
  // The cursor stream without a size prefix, whatever WriteSize says.
  void SaveToStream(TORVStream& DestinationStream, bool WriteSize) override;
  void Import(const TORVString& ImportFile, const TORVString& StoreName,
              const std::vector<TORVString>& ColumnsToImport, int32_t Format, int32_t Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr, bool UseHeaders,
              int32_t MaxRows) override;
  void Export(const TORVString& ExportFile, const TORVString& StoreName,
              const std::vector<TORVString>& ColumnsToExport, int32_t Format, int32_t Encoding,
              char16_t DelimiterChar, char16_t QuoteChar, const TORVString& DateFormatStr,
              const TORVString& TimeFormatStr, const TORVString& AMStr, const TORVString& PMStr,
              char16_t DecimalChar, const TORVString& TrueStr, const TORVString& FalseStr, bool IncludeHeaders,
              int32_t MaxRows) override;
  // Sends and copies nothing.
  void Copy(TORVCursor& DestinationCursor) override;
  void Empty(bool IgnoreConstraints) override;
  TORVCursor* StartCachedUpdates() override;
  // The cached changes are discarded only once the server applied them; a
  // failed apply keeps them for a retry or a cancel. The row cache is
  // emptied either way.
  void ApplyCachedUpdates(TORVApplyUpdatesOptions ApplyOptions) override;
  void CancelCachedUpdates() override;

  TORVRemoteDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }
  int32_t GetServerHandle() const { return FServerHandle; }
  // Test hooks: the row cache's size in bytes and its record count.
  int64_t GetCachedBytes() const;
  int32_t GetCachedRecordCount() const;

  // The row cache, read and replaced by the holder of the session's lock:
  // whole records (the row number, then the row) only, and unless empty
  // the position stands just past the current record's row number (the
  // reply's checks make a batch that breaks this lose the connection).
  // Asserted in the test build at the end of every load of the cache and
  // every move inside it; raises std::logic_error when broken.
  void CheckInvariants() const;

 private:
  friend struct TORVTestAccess;

  TORVRemoteSessionManager& Session() const;
  int32_t RecordSize() const;
  void InitializeIndex();
  void LoadCursorState(TORVMemoryStream& Reply);
  void LoadCachedRows(TORVMemoryStream& Reply);
  void LoadRowState();
  void LoadCachedRow(TORVCursorRow& Row);
  bool NextCachedRow();
  bool PriorCachedRow();
  void EmptyRowCache();
  void WriteSync(TORVMemoryStream& Writer);
  void WriteRead(TORVMemoryStream& Writer);
  // A request with the handle, what Write adds, the state and rows of the
  // reply; Before reads what precedes the state, After what follows the
  // rows.
  template <typename TWrite, typename TBefore, typename TAfter>
  void StateRowsRequest(int32_t Code, const TORVString& TraceInfo, TWrite Write, TBefore Before, TAfter After);
  template <typename TWrite>
  void StateRowsRequest(int32_t Code, const TORVString& TraceInfo, TWrite Write);
  // A request with the handle and what Write adds, reply read by Read.
  template <typename TWrite, typename TRead>
  void PlainRequest(int32_t Code, const TORVString& TraceInfo, TWrite Write, TRead Read);
  TORVRemoteFilter& FindFilter(int32_t FilterHandle);
  void FilterRequest(int32_t Code, int32_t FilterHandle);
  // The reply's bytes do not hold what it claims: the connection goes.
  [[noreturn]] void ReplyFault();
  TORVIndexedLocalCursor* CachingCursor();
  // Loads the batch LoadFirstBatch kept when it still holds what First
  // would answer; forgets it either way.
  bool TakeFirstBatch();
  // The bookmark of the kept batch's first row (none for an empty batch)
  // becomes the synchronize state's; the batch is forgotten.
  void DropFirstBatch();
  TORVString NamedTrace(int64_t Value) const;

  TORVRemoteDatabaseManager* FDatabaseManager;
  int32_t FServerHandle;
  std::unique_ptr<TORVCursorRow> FSynchronizeRow;
  std::unique_ptr<TORVContainedBookmarkValues> FSynchronizeBookmarkValues;
  int32_t FActiveIndex = -1;
  bool FCachedBOF = false;
  bool FCachedEOF = false;
  std::unique_ptr<TORVHandleObjects> FFilters;
  bool FFiltersInEffect = false;
  double FFilterExecutionTime = 0;
  bool FRangeInEffect = false;
  std::unique_ptr<TORVContainedCursorKeyValues> FRangeStartValues;
  std::unique_ptr<TORVContainedCursorKeyValues> FRangeEndValues;
  int32_t FRowNumber = 0;
  int32_t FRowCount = 0;
  int32_t FTotalRowCount = 0;
  std::unique_ptr<TORVMemoryStream> FCachedRowsStream;
  // The caching cursor belongs to the session's cache, which frees it when
  // it closes; it is found by handle at each use.
  int32_t FCachedUpdatesCursorHandle = 0;
  bool FDescribed = false;
  // The database's description slot generation this result cursor was
  // described by; 0 for a table's cursor, which never hands its lists on.
  uint64_t FDescriptionGeneration = 0;
  // The first batch a run read ahead (the bytes of a First reply), the
  // rows it read and the session's request count when it came.
  TORVBytes FFirstBatch;
  int32_t FFirstBatchRows = 0;
  uint64_t FFirstBatchRequest = 0;
};

}  // namespace orv
