// The manager of one base table of a local database for one session: its
// four files (rows, indexes, large objects, published updates), the
// navigators and key buffers over them, the change check against other
// sessions, row maintenance with its key upkeep, row locks with retries,
// transactions and batches over the files, and the physical write.
//
// Design notes:
// 1. The table file set is rows and indexes always, large objects only
//    with BLOB columns and published updates only for a published table;
//    every operation on the files visits that set in that order.
// 2. Object locks of the table: ltRead while headers are read or compared,
//    ltTransaction over a whole row operation, a batch, file creation and
//    emptying, ltWrite around the physical write. Each is taken through a
//    scope guard that gives back only a lock its call took, and always a
//    transaction lock, which the lock manager counts even when held.
// 3. A row operation that fails after its first change to the files leaves
//    them unwritable as they stand: outside a transaction every file
//    cancels its write (re-reads its header and drops pending buffers), so
//    that no later write can flush a row without its keys; inside one the
//    table remembers the failure and Commit raises it, so that only a
//    rollback ends the transaction. A table held exclusively defers its
//    writes, so its files are written as they stand and marked for repair
//    instead (MarkForRepair).
// 4. Row lock lists: FRowLocks holds the rows this session's cursors and
//    statements locked; FTransactionRowLocks the rows kept locked until the
//    transaction ends; FConstraintRowLocks parent rows of constraint
//    checks. A table the session holds exclusively takes no row locks.
// 5. The road of a row insert: InsertRow takes ltTransaction, prepares the
//    files for writing (another session's change drops the caches), hands
//    out the row version and row ID, fills identity, generated and default
//    columns, checks constraints, inserts the row and then every index
//    key, and under ltWrite writes the files (in a transaction it only
//    advances their update counters, without ltWrite, and keeps the new
//    row locked until the transaction ends). Updates and deletes follow
//    the same order from the stored row the rows navigator stands on after
//    a refresh.
// 6. A write raises the Writing flag in every file with changes before any
//    file's buffers go down: a row lies in one file and its keys in
//    another, and a write that stops in a later file must leave that file
//    marked while the earlier ones are complete.
// 7. Open(True), as the database's managers open, also opens as the
//    configuration's system user the manager of every table in the
//    constraint-table list (the tables its foreign keys refer to and those
//    that refer to it), in lock-slot order; a table in maintenance is
//    skipped, one whose constraint is being altered is locked exclusively.
//    A failure closes again those this call opened; closing with the
//    references closes them in reverse order. The list is built at
//    initialisation and dropped at reset, so a changed constraint is seen
//    at the next open.
// 8. CheckForChanges leaves the read lock held for its caller, and also
//    re-reads the published log's header, so that a session never appends
//    after a stale last block. Publish and Unpublish rewrite every file's
//    header under the new checksum through a fresh file set; a failure
//    restores the catalog settings exactly (TORVPublishState) and drops a
//    log it made or puts back one it moved. An index backup copy put back
//    through the open index file drops that file's cache and re-reads its
//    header.
//
// A manager belongs to one session and is used by one thread at a time;
// other sessions and processes are held off by the object locks of the
// lock manager and the row locks of the rows file.
//
// Invariants (CheckInvariants, asserted in the test build at the end of
// every outermost open and close, batch and transaction step), beyond the
// schema object manager's:
// - An open manager has its rows and index files, the rows navigator, the
//   three row-lock sets, and one navigator slot per key-buffer slot.
// - FBatchTransactionLock and FLongChainJournal only inside the table's
//   batch update, which is itself a transaction of the table.
// - FRepairRequired only while the manager is open (closing clears it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvrowlocks.h"
#include "core/orvstream.h"
#include "eval/orvloadupdates.h"
#include "eval/orvvirtualtablemgr.h"
#include "storage/orvbuffermap.h"
#include "storage/orvtablefileowner.h"

namespace orv {

class EORVException;
class TORVBaseTable;
class TORVBlobManager;
class TORVColumn;
class TORVCommitJournal;
class TORVConfigObject;
class TORVConstraint;
class TORVFileStream;
class TORVIndexKeyValues;
class TORVIndexManager;
class TORVIndexNavigator;
class TORVIndex;
class TORVPublishedUpdatesManager;
struct TORVPublishState;
class TORVRowsetManager;
class TORVRowsetNavigator;
class TORVRowsetRow;
class TORVSparseBitmap;
class TORVTableFileBuffer;
class TORVTableFileManager;
class TORVWordList;

// The files of a table: rows, index, large objects and published updates.
enum TORVTableFileKind : uint8_t { tfRows, tfIndexes, tfBlobs, tfUpdates };
using TORVTableFileKinds = TORVSet<TORVTableFileKind, 4>;
inline const TORVTableFileKinds AllTableFiles{tfRows, tfIndexes, tfBlobs, tfUpdates};

// The spare buffers and map pages a closed table manager left for its
// next opening, handed to another table's manager before its first
// opening: a session's query results come and go one after another, each
// with files of the same page and often the same row size, and the next
// one reads and writes into the last one's memory instead of allocating
// its own. Spares of another size are dropped as the files take them.
struct TORVTableSpares {
  std::vector<std::unique_ptr<TORVTableFileBuffer>> Rows;
  TORVBufferMap<TORVTableFileBuffer>::TSparePages RowPages;
  std::vector<std::unique_ptr<TORVTableFileBuffer>> IndexPages;
  TORVBufferMap<TORVTableFileBuffer>::TSparePages IndexMapPages;
  // The memory they hold, as TakeSpares counted it.
  size_t Bytes = 0;
  bool Empty() const { return Rows.empty() && RowPages.empty() && IndexPages.empty() && IndexMapPages.empty(); }
};

class TORVTableManager : public TORVVirtualTableManager, public TORVTableFileOwner {
 public:
  // Refresh results.
  static constexpr int32_t RefreshUnchanged = 0;
  static constexpr int32_t RefreshDeleted = 1;
  static constexpr int32_t RefreshModified = 3;
  static constexpr int32_t RefreshDifferentRow = 5;
  // The row operation kinds of the constraint checks.
  static constexpr int32_t toInsertRow = 0;
  static constexpr int32_t toUpdateRow = 1;
  static constexpr int32_t toDeleteRow = 2;
  static constexpr int32_t toVerifyRow = 4;

  TORVTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager, TORVBaseTable* TableToManage);
  ~TORVTableManager() override;

  // A table temporary for the session takes its files with it.
  void BeforeDestroy() override;
  void CheckInvariants() const override;

  bool GetKeepOpen() override;
  void InternalOpen() override;
  void InternalReopen() override;
  void InternalInitialize() override;
  void InternalReset() override;
  void InternalClose() override;

  // What the table's files reach through the database and session.
  TORVSessionManager& GetSessionManager() override;
  TORVEngineManagerSettings& GetSessionSettings() override;
  TORVCompressionManager& GetCompressionManager() override;
  int32_t GetSessionHandle() override;
  TORVString GetDatabaseName() override;
  const TORVString& GetDatabaseFullPath() override;
  bool GetDatabaseSessionIsolation() override;
  bool GetInInformationSchema() override;
  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, const TORVString& Description) override;
  void BackupError(const TORVString& Msg) override;
  void RestoreError(const TORVString& Msg) override;
  void SaveUpdatesError(const TORVString& Msg) override;
  void LoadUpdatesError(const TORVString& Msg) override;
  int32_t GetBlobVersion(int32_t BlockNumber) override;
  void EvaluateRow(TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value) override;
  int32_t GetRowsetLastNumber() override;
  [[noreturn]] void RowDeletedError() override;
  // Under exclusive access the rows and index files write alone when their
  // caches fill: the large-object file's new blocks go first.
  void BeforeFileWritesAlone(TORVTableFileManager& File) override;
  void BeforeUnjournaledWrite() override;
  // A file met a Writing flag: the database's commit journal may finish
  // the write it belongs to.
  bool RecoverInterruptedWrite() override;
  TORVChangeRecord* GetChangeRecord() override;
  // The last journaled write raised before its journal was complete:
  // nothing of it reached a file, and writing again finds nothing held.
  bool GetWriteDropped() const { return FWriteDropped; }
  // A commit whose journal was never complete reached no file: the caches
  // that hold its rows as written give them up and read the files again,
  // headers and counters with them.
  void DropUnjournaledWrites() noexcept;

  // True when another session changed the table since this one last
  // looked. The read lock stays held for the caller, who gives it back
  // (UnlockObject(ltRead)) when its read is done; a second call under that
  // lock answers False without reading a header.
  bool CheckForChanges(bool ManualRefresh) override;

  TORVRowsetManager* RowsetManager() override { return FRowsetManager.get(); }
  TORVIndexManager* IndexManager() override { return FIndexManager.get(); }
  // Grows each time the file managers are made or freed: a part that
  // reads them, kept from an earlier count, reads managers that are gone.
  uint64_t GetFilesGeneration() const { return FFilesGeneration; }
  // A cursor's parts given up by its reset, right before its close, which
  // the table holds while its files stay open or are kept with their
  // navigators across the close, for the next cursor that takes them.
  void KeepCursorParts(std::unique_ptr<TORVTableCursorParts> Parts);
  std::unique_ptr<TORVTableCursorParts> TakeCursorParts();
  // The spares for another table's manager (TORVTableSpares); nothing
  // while the files are open, which hold their spares themselves.
  TORVTableSpares TakeSpares();
  // Taken only by a manager that is closed and holds no spares of its own.
  void AdoptSpares(TORVTableSpares& Spares);
  TORVBlobManager* BlobManager() override { return FBlobManager.get(); }
  TORVPublishedUpdatesManager* PublishedUpdatesManager() override { return FPublishedUpdatesManager.get(); }
  int32_t GetRowCount() override;
  int32_t GetPhysicalRowCount() override;
  int32_t GetRowSize() override;
  int32_t GetUpdateCounter() override;
  int32_t GetBatchSize() override;
  bool GetEncrypted() override;
  TORVColumns& GetColumns() const override;
  TORVIndexes& GetIndexes() const override;
  // Every file of the set exists; a temporary table's files count as
  // missing.
  bool GetExists();
  int64_t GetSize(bool IncludePublishedUpdates);
  void SetModified();
  void ClearModified();
  TORVBaseTable* GetTable() const { return FTable; }

  // Navigators and key buffers, one per index at the index's position.
  TORVRowsetNavigator& GetRowsetNavigator() const { return *FRowsetNavigator; }
  TORVIndexNavigator& GetIndexNavigator(int32_t IndexNumber) const;
  TORVIndexKeyValues& GetKeyValues(int32_t IndexNumber) const;
  void AddIndexNavigator(int32_t Number);
  void ClearIndexNavigator(int32_t Number);
  void DeleteIndexNavigator(int32_t Number);
  void AddKeyValues(int32_t Number);
  void ClearKeyValues(int32_t Number);
  void DeleteKeyValues(int32_t Number);

  // Row maintenance. The rows navigator must stand on the stored row for
  // an update or a delete (a refresh puts it there).
  void InsertRow(TORVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) override;
  bool InsertRowKeepsGivenValues() override;
  void UpdateRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  void DeleteRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t ExistingRowVersion,
                 int32_t& ExistingRowUpdateCounter) override;
  bool Empty(bool IgnoreConstraints) override;
  // Whether AppendRows may add rows: the table is temporary and locked
  // exclusively, its rows file has no free row, and it has no large-object,
  // identity, generated or default column, no constraint and no published
  // updates, so that an insert is its row and its keys alone.
  bool CanAppendRows();
  // Inserts Count rows as InsertRow would (a new row identifier in value 0,
  // version, counters, index keys), each made by Fill in Row, a row of
  // this table outside the cache, and read through Values, bound to Row;
  // the rows reach the rows file in large writes past its end instead of
  // a cached buffer each. With OrderedIndex, the caller vouches that in
  // that index each row of the call after the first sorts after the row
  // before it, under the same key exactly when SameAsPrior (a byte for
  // each row of the call, none meaning no key repeats) holds nonzero at
  // the row's place: its key then goes after that row's without a search
  // while that row's is the index's last. Bytes rather than a call per
  // row: the caller's sort already holds them, and a call costs more.
  void AppendRows(TORVRowsetRow& Row, TORVRowValues& Values, int32_t Count, const std::function<void()>& Fill,
                  int32_t OrderedIndex = -1, const uint8_t* SameAsPrior = nullptr);
  void SetIdentity(TORVRowValues& RowValues);
  void SetGenerated(TORVRowValues& RowValues, bool All);
  void SetDefaults(TORVRowValues& RowValues) override;
  // A new row's generated values, then its defaults; when a default fills
  // a NULL, the generated values are computed again, since they may be
  // computed from it.
  void SetGeneratedAndDefaults(TORVRowValues& RowValues);
  // Required columns, then every constraint in table order; a failure
  // gives back the parent-row locks taken so far. TableLevel (the
  // table-wide passes) skips the key and check constraints.
  void CheckConstraints(TORVRowValues& RowValues, int32_t RowNumber, int32_t Operation, bool TableLevel);
  // Each foreign key's parent table gives back the rows it locked for this
  // table's checks (inside a transaction they move to its transaction
  // locks).
  void UnlockConstraints();
  // The rows this manager locked for other tables' foreign keys.
  bool UnlockAllConstraintRows();
  // Appends one logged update of a published table (Operation 0 insert,
  // 1 update, 2 delete) in the session's character set: the publish IDs
  // (those of the update being loaded, then the table's own), the stored
  // operation code (1 to 3), the next time stamp, for an update or delete
  // the stored row's primary-key columns, for an insert or update the
  // values (the modified ones under publish type 0). A table without a
  // primary key is refused: a change could not be matched where it loads.
  void LogRowValues(int32_t RowNumber, TORVRowValues& RowValues, int32_t Operation);
  // One column section of a logged update: a count, then per column its
  // name, data type, subtype and value in its stream form.
  void WriteColumnSection(TORVMemoryStream& Stream, TORVRowValues& Values, const std::vector<int32_t>& Columns);

  std::unique_ptr<TORVRowsetRow> CreateNewRow() override;
  // Held until PutRow; Direction 0 reads the single row, any other reads
  // ahead in that direction.
  TORVRowsetRow* GetRow(int32_t RowNumber, int32_t Direction) override;
  void PutRow(TORVRowsetRow* Row) override;
  // The cached row RowNumber held for Body and given back however Body ends.
  template <class TBody>
  void WithStoredRow(int32_t RowNumber, TBody&& Body) {
    TORVRowsetRow* Stored = GetRow(RowNumber, 0);
    struct TPut {
      TORVTableManager* Manager;
      TORVRowsetRow* Row;
      ~TPut() { Manager->PutRow(Row); }
    } Put{this, Stored};
    Body(*Stored);
  }
  bool GetRowByNumber(int32_t RowNumber, TORVRowsetRow& Row);
  void GotoRowNumber(int32_t RowNumber);
  bool GetRowForFirstKey(TORVRowsetRow& Row, int32_t IndexNumber);
  bool GetRowForNextKey(TORVRowsetRow& Row, int32_t IndexNumber);
  void GetRowForCurrentKey(TORVRowsetRow& Row, int32_t IndexNumber);
  // True only on an exact match of every index column.
  bool GetRowForKey(TORVRowsetRow& Row, TORVRowValues& RowValues, bool LoadRow, int32_t IndexNumber);

  void SetKeyValues(TORVRowValues& RowValues, int32_t IndexNumber, bool SetRowID);
  // Ends the insert's following of an index: its navigator puts back the
  // page the key check kept.
  void ReleaseFollowedPage() noexcept;
  // The row ID of a key SetKeyValues bound to RowValues without one.
  void SetKeyRowID(TORVRowValues& RowValues, int32_t IndexNumber);
  bool AllKeyValuesNull(int32_t IndexNumber);
  bool KeyValuesNull(int32_t IndexNumber);
  bool KeyValuesModified(TORVRowValues& RowValues, int32_t IndexNumber);
  bool RowValuesModified(TORVRowValues& RowValues);
  // FollowsLast: the key check of the insert running found the key past
  // the index's last (the navigator's FollowsLastKey answered True), and
  // nothing has been done to the index since.
  void InsertNewKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber, bool FollowsLast = false);
  void UpdateExistingKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void DeleteExistingKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  bool VerifyExistingKey(TORVRowValues& RowValues, int32_t ExistingNumber, int32_t IndexNumber);
  // A text index keeps one key (word, row ID) per distinct word of the
  // row's text, filtered by the row's filter type when the index has one;
  // the key calls above turn to these for a text index.
  std::unique_ptr<TORVWordList> GetWordList(TORVRowValues& RowValues, int32_t IndexNumber);
  void InsertNewTextKeys(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void UpdateExistingTextKeys(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  void DeleteExistingTextKeys(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber);
  // False also when the words cannot be had.
  bool VerifyExistingTextKeys(TORVRowValues& RowValues, int32_t ExistingNumber, int32_t IndexNumber);

  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                      bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  // One logged update of a published table (nothing for another): the
  // record at BlockNumber, which moves to the next record, given back
  // decompressed when asked; the read lock the caller's change check took
  // is given back on every path. A write compresses a non-empty stream
  // when the level is above 0.
  void ReadPublishedUpdatesStream(int32_t& BlockNumber, TORVMemoryStream& PublishedUpdatesStream,
                                  bool Decompress) override;
  void WritePublishedUpdatesStream(TORVMemoryStream& PublishedUpdatesStream,
                                   int32_t PublishedUpdatesCompression) override;

  // Row locks.
  bool LockRow(TORVBaseObject* LockOwner, int32_t RowNumber, bool KeepTransaction);
  bool UnlockRow(int32_t RowNumber);
  bool UnlockAllRows(TORVBaseObject* LockOwner);
  bool UnlockAllTransactionRows();
  bool RowLocked(int32_t RowNumber, bool IncludeTransactionLocks);
  void LockRowForTransaction(int32_t RowNumber);
  int32_t RefreshRow(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                     bool SkipRowModifiedCheck, bool ForceRowModifiedCheck);
  void Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) override;
  // True when it took a new lock.
  bool LockAndRefresh(TORVBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter,
                      int32_t RowID, bool SkipRowModifiedCheck, bool ForceRowModifiedCheck,
                      bool KeepTransactionLock) override;
  void CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) override;
  void Unlock(int32_t RowNumber) override;
  void UnlockAll(TORVBaseObject* LockOwner) override;
  // The row-lock sets as they stand, for the session's lock snapshot; nil
  // while the table is closed.
  const TORVRowLocks* GetRowLocks() const { return FRowLocks.get(); }
  const TORVRowLocks* GetTransactionRowLocks() const { return FTransactionRowLocks.get(); }

  // Batches, transactions and the physical write.
  virtual void BeginBatchRead();
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  // The row locks a batch outside a transaction holds before it flushes:
  // every lock call walks the system's list of the rows file's byte-range
  // locks, so a long list costs each row more than a flush does.
  static constexpr int32_t MaxBatchRowLocks = 128;
  bool GetBatchRowLocksFull() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void Flush() override;
  virtual void Write(bool FlushAfterWrite);
  virtual void StartTransaction(bool RequireOpen);
  virtual void Commit(bool FlushAfterCommit);
  // A commit that changes several tables: before the first table is
  // written, each one with changes is flagged Writing in every changed
  // file, and its writes keep the flag (HoldWritingFlags); once all of
  // them are down, ReleaseWritingFlags clears it. A kill in between
  // leaves every table of the commit asking for repair, never one that
  // reads clean with the transaction beside one that reads clean without.
  bool HasUnwrittenChanges() const;
  void HoldWritingFlags();
  void ReleaseWritingFlags();
  // Stops holding without clearing: after a failed commit the flags stay.
  void SetHoldWriting(bool Value);
  // Puts on disk what the files' writes handed to the system, changed or
  // not since: a commit written without its flush ends with this one.
  void FlushFiles();
  virtual void Rollback();
  void StartWriting();

  // Indexes. A refused or failed change puts the index file's backup copy
  // back through the open file managers, dropping their stale cache.
  bool CreateIndex(int32_t IndexNumber, bool CreateEmpty) override;
  void BeginAlterIndex(int32_t IndexNumber) override;
  bool EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) override;
  void CancelAlterIndex(int32_t IndexNumber) override;
  bool DropIndex(int32_t IndexNumber, bool CreateBackup) override;
  // Keys for every live row; a key the index refuses is reported (False
  // or the error), except that with RemoveDuplicateRows a row whose key
  // duplicates an earlier one is marked deleted.
  bool BuildIndex(int32_t IndexNumber, bool RemoveDuplicateRows);
  void CreateIndexBackupCopy();
  void RestoreIndexBackupCopy();
  void DropIndexBackupCopy();
  bool GetIndexBuildDeletedRows() const { return FIndexBuildDeletedRows; }

  // File operations on a table that need not be open; errors of Drop and
  // DropBackupCopy are ignored.
  // Rename moves those of the files of Kinds that the table has.
  virtual void Rename(const TORVString& NewName, TORVTableFileKinds Kinds);
  virtual void Drop(bool ForceAll);
  // Marks the table published with PublishBy as its publish type and
  // makes its published-updates file when missing.
  void Publish(int32_t PublishBy);
  // Marks the table not published; its published-updates file becomes a
  // backup copy for the database to drop or put back.
  void Unpublish();
  // Puts the table back to State, its publication ID, time and checksum
  // kept (a published State wants its log file in place): the undo of a
  // publish or unpublish whose statement failed.
  void RestorePublishing(const TORVPublishState& State);
  // Forgets every logged update of a published table, written with a flush.
  void EmptyUpdates();

  // ---- Saving and loading logged updates (orvtablemgrload.cpp). Every
  // failure reaches the caller as 1304 (saving) or 1305 (loading) through
  // the database manager; one that already is either passes unchanged.
  // 0 for an unpublished table, else the log's block size times its last
  // block number.
  int64_t GetPublishedUpdatesSize();
  // Every logged update as an update-file entry (Integer length, then the
  // record, compressed on its own above level 0) appended to
  // TargetFileStream; LastTimeStamp takes each record's time stamp.
  // False when the user stopped it through progress (the run still ends).
  bool SaveUpdates(TORVStream& TargetFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                   int64_t& LastTimeStamp, int32_t UpdatesCompression);
  // The entries uncompressed; with WriteSize led by their total size.
  void SaveUpdatesToStream(TORVStream& TargetStream, bool WriteSize);
  // Loading is bracketed by Begin and End; End runs also after a failure.
  // NoTriggers disables every trigger of the table, End restores each.
  void BeginLoadUpdates(bool NoTriggers);
  void EndLoadUpdates(bool NoTriggers);
  // One update-file entry into the updates stream; the bytes consumed.
  int32_t LoadNextUpdate(TORVStream& SourceFileStream, int64_t TotalUpdatesSize, int64_t& CurrentSize,
                         int32_t UpdatesCompression);
  // The time stamp of the record in the updates stream.
  int64_t GetNextUpdateTimestamp();
  // Applies the record in the updates stream, matched by primary key.
  void LoadUpdate(TORVLoadUpdatesOptions LoadOptions);
  // The record in the updates stream as one row of TargetTableManager's
  // table: table, operation, time stamp, publish IDs, key, values.
  void LoadUpdatesIntoTable(TORVVirtualTableManager& TargetTableManager);
  // Applies the entries of SourceStream up to TotalTableUpdatesSize bytes.
  void LoadUpdatesFromStream(TORVStream& SourceStream, int64_t TotalTableUpdatesSize,
                             TORVLoadUpdatesOptions LoadOptions);
  // The save and load errors, each a text handed to the database manager.
  [[noreturn]] virtual void SaveUpdatesPublishError();
  [[noreturn]] virtual void SaveUpdatesWriteError();
  [[noreturn]] virtual void UnknownSaveUpdatesError(const TORVString& Message);
  [[noreturn]] virtual void LoadUpdatesConstraintError();
  [[noreturn]] virtual void LoadUpdatesBufferError();
  [[noreturn]] virtual void LoadUpdatesReadError();
  [[noreturn]] virtual void LoadUpdatesMetaDataError(TORVColumn& Column);
  [[noreturn]] virtual void LoadUpdatesRowNotFoundError(const TORVString& KeyText);
  [[noreturn]] virtual void UnknownLoadUpdatesError(const TORVString& Message);
  // Without UseRename the open file managers copy their files.
  virtual void CreateBackupCopy(bool UseRename, TORVTableFileKinds Kinds, bool ForceAll);
  virtual void RestoreBackupCopy(bool UseRename, TORVTableFileKinds Kinds);
  virtual void DropBackupCopy(TORVTableFileKinds Kinds);

  // The table's part of a database backup: its files in the order rows,
  // index, BLOB, published updates (the backup file format), each stopping
  // the run at a False progress answer. Without BackupUpdates a published
  // table's updates section is written empty. Restore reads the same order,
  // drops a BLOB or published-updates file the table no longer has, and
  // gives an empty restored updates file a fresh header.
  virtual bool Backup(TORVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                      int32_t BackupCompression, bool BackupUpdates);
  virtual bool Restore(TORVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                       int32_t BackupCompression);

  // ---- The tables foreign keys involve, header copies, index statistics.
  // Opening with OpenReferenced opens, as the configuration's system user,
  // every other table this table's foreign keys refer to or are referred
  // to by (a table in maintenance is skipped); a failure closes again
  // those this call opened. Closing with CloseReferenced closes them in
  // the reverse order.
  void InternalOpenReferenced() override;
  void InternalCloseReferenced() override;
  // Every table file takes over the header of the same file of
  // TableManager (a restructured table continues the old one's counters).
  void CopyHeaders(TORVTableManager& TableManager);
  // The index file's figures and text of one index.
  int32_t CalculateIndexSpace(int32_t IndexNumber);
  int32_t CalculateIndexSlackSpace(int32_t IndexNumber);
  int32_t CalculateIndexInternalPages(int32_t IndexNumber);
  TORVString DumpIndex(int32_t IndexNumber, bool RowIDs);

  // Verification and repair of the table (orvtablemgrverify.cpp). Verify
  // checks the files, then (unless StructureOnly) every row: string
  // lengths, BLOB references, constraints and index keys. Each finding is
  // logged and sets FoundErrors; with RepairErrors the rows are fixed and
  // every index found wrong is rebuilt. False when the run was cancelled
  // or a repair step could not complete.
  virtual bool Verify(bool& FoundErrors, bool RepairErrors, bool StructureOnly);
  // Rows, then (while the answers are True) index, BLOB and published
  // updates files.
  // One check of the files and the rows; Verify runs it again after a
  // repair that found faults, at most MaxRepairPasses times in all.
  bool VerifyPass(bool& FoundErrors, bool RepairErrors, bool StructureOnly);
  static constexpr int32_t MaxRepairPasses = 4;
  // Findings fixed so far by the table's checks and its files'.
  int64_t FixedFindings() const;
  bool VerifyTableFileManagers(bool& FoundErrors, bool RepairErrors);
  // A finding about the table, or about CatalogObject (a column or an
  // index) of it, ending "Fixed" or "Not Fixed".
  void LogVerifyMessage(const TORVString& Message, TORVConfigObject* CatalogObject, bool Fixed);
  // The primary key's buffer from RowValues, so that findings name the row.
  void SetRowKeyValues(TORVRowValues& RowValues);

  // ---- Restructuring (orvtablemgralter.cpp, orvtablemgroptimize.cpp).
  // This manager is the existing table's, whose files are only read
  // (except by AlterIdentityColumns and AssignTableCheckSum); NewTableManager
  // is the maintenance copy's, opened on new files, whose alter state says
  // what to do. Each answers False when the user stopped it through
  // progress; a failing row is logged with its key values and raised again.
  // Every live row in the order of the index IndexToUse, with its row ID.
  bool Optimize(TORVTableManager& NewTableManager, int32_t IndexToUse);
  // Every live row inserted into the new table, converted by old position.
  bool Alter(TORVTableManager& NewTableManager);
  // The rows file rebuilt slot by slot: row numbers, free slots and the
  // row count stay, so that indexes can be copied.
  bool AlterRows(TORVTableManager& NewTableManager);
  // The stored rows against the new definition's required columns and
  // checks, in place.
  bool AlterCheckConstraints(TORVBaseTable* NewTable);
  // The old rows file's last value of each identity column to restart.
  bool AlterIdentityColumns(TORVBaseTable* NewTable);
  bool AlterIndexes(TORVTableManager& NewTableManager);
  bool AlterConstraints(TORVTableManager& NewTableManager);
  // The log of a published table copied update by update, recompressed at
  // the new table's publish compression.
  bool AlterPublishedUpdates(TORVTableManager& NewTableManager);
  // Every live row of this table against its constraints with the table-
  // level flag, for the operation DelayedCheck (toDeleteRow reports no
  // status); a failing row logs ErrorFormat (row key, message).
  bool CheckTableConstraints(int32_t DelayedCheck, const TORVString& StatusText, const TORVString& ErrorFormat);
  void AssignTableCheckSum(uint32_t NewCheckSum);
  // The old index file copied byte for byte into the new one, which then
  // reads its header again; a short read raises the index file's error.
  bool BackupIndexes(TORVTableManager& NewTableManager);
  // On the manager whose index file gets the keys: the keys of every live
  // row of Rows (this manager or the existing table's).
  bool BuildNormalIndex(TORVTableManager& Rows, int32_t IndexNumber);
  // Index becomes the enforcing index Constraint needs.
  void AlterConstraintIndex(TORVConstraint& Constraint, TORVIndex& Index);
  // Checks and inserts the key of every live row of Rows; a check that had
  // to wait for all the keys is made in a second pass.
  bool BuildConstraintIndex(TORVTableManager& Rows, TORVConstraint& Constraint);
  void CheckAlteredRequiredColumns(TORVBaseTable& Table, TORVRowValues& Values);
  void CheckAlteredNonKeyConstraints(TORVBaseTable& Table, TORVRowValues& Values);

 private:
  // SetDefaults' work; True when it filled any value.
  bool FillDefaults(TORVRowValues& RowValues);
  class TObjectLock;
  struct TFileSet;
  // Exact, when given, is the state to take instead of a new publication.
  void RewritePublishing(bool Published, int32_t PublishBy, const TORVPublishState* Exact = nullptr);

  // Calls Act for each file asked for, in the order of the file set: the
  // open managers, or (Fresh) a set made for the call.
  template <typename TAct>
  void ForFiles(bool Fresh, bool Rows, bool Indexes, bool Blobs, bool Updates, TAct Act);

  // The files of the set, in order, skipping those the table lacks; kept
  // in place, since every row change of a batch or transaction asks.
  class TTableFileList {
   public:
    void Add(TORVTableFileManager* File) { FFiles[FCount++] = File; }
    TORVTableFileManager* const* begin() const { return FFiles.data(); }
    TORVTableFileManager* const* end() const { return FFiles.data() + FCount; }
    size_t size() const { return FCount; }
    TORVTableFileManager* operator[](size_t Index) const { return FFiles[Index]; }

   private:
    std::array<TORVTableFileManager*, 4> FFiles{};
    size_t FCount = 0;
  };
  TTableFileList TableFiles() const;
  // The full names of Files, in their order, each the one its file keeps
  // (GetKeptFullFileName): standing until that file is asked again.
  using TFileNames = std::array<const TORVString*, 4>;
  TFileNames FullFileNames(const TTableFileList& Files) const;
  // Whether every one of Files exists under its name in Names; a temporary
  // table's files count as missing.
  bool FilesExist(const TTableFileList& Files, const TFileNames& Names) const;
  // Whether the last close left every one of Files idle: worth the read
  // lock that OpenIdleFiles needs.
  bool FilesLeftIdle(const TTableFileList& Files) const;
  // Opens every one of Files from its idle handle, under the read lock;
  // False, with none of them left open, when one of them could not be.
  bool OpenIdleFiles(const TTableFileList& Files, const TFileNames& Names);
  bool HasBlobFile() const;
  bool HasPublishedFile() const;
  bool InTransaction() const;
  bool InBatchUpdate() const;
  bool ExclusivelyLocked() const;
  void CreateTableFiles();
  void OpenTableFiles();
  void FreeTableFiles();
  void CreateNavigators();
  void CreateAllKeyValues();
  // Cancels the writes of every file, also when a file's cancel fails.
  void CancelWrites() noexcept;
  // Runs Change (a row operation's changes to the files and its write);
  // a failure after the first change is handled as note 3 says.
  template <typename TChange>
  void ChangeFiles(TChange Change);
  // AllTables: also the one file of a table that has no other, for a
  // write that spans tables.
  void RaiseWritingFlags(bool AllTables = false);
  // WriteFile(File) for each file, in the order that keeps every
  // large-object value whole on disk: the blocks of new values first, the
  // rows that point at them next, and the blocks that values gave up put on
  // the free chain only after the files before the large-object file.
  template <typename TWrite>
  void WriteFilesInOrder(bool Flush, TWrite WriteFile);
  // Body with the table files' writes held by the database's commit
  // journal, which puts them down, with the other tables' of one commit,
  // at the end of the outermost such scope (Flush: synced). A failure drops
  // what Body wrote: nothing of it reached the files.
  template <typename TBody>
  void WriteJournaled(bool Flush, TBody Body);
  // The files' streams join the commit the journal holds now, if any.
  void JoinJournal();
  void RaiseCachedWritingFlags();
  // Starts every file's transaction under the commit journal; a failure
  // rolls every file back.
  void StartFileTransactions();
  // Clears the flags that a file's lone write held, once all are written.
  void ClearHeldWritingFlags();
  // Visit(IndexNumber) for each index with its key buffer and navigator.
  template <typename TVisit>
  void ForEachIndex(TVisit Visit);
  // The physical write of a row operation, under ltWrite; inside a
  // transaction only the update counters, without it.
  void WriteChanges();
  bool IsTextIndex(int32_t IndexNumber) const;
  // Visit(Keys) for each word's key with RowID until it answers False.
  template <typename TVisit>
  void ForEachTextKey(const TORVWordList& Words, int32_t RowID, int32_t IndexNumber, TVisit Visit);
  // The constraint checks; their bodies are in orvtablemgrcheck.cpp.
  void CheckConstraint(TORVConstraint& Constraint, TORVRowValues& RowValues, int32_t RowNumber, int32_t Operation,
                       bool TableLevel);
  void CheckKeyConstraint(TORVConstraint& Constraint, TORVRowValues& RowValues, int32_t RowNumber,
                          int32_t Operation);
  void CheckReferringKeys(TORVConstraint& Constraint, TORVRowValues& RowValues, int32_t RowNumber,
                          int32_t Operation, int32_t IndexNumber);
  void CheckForeignKey(TORVConstraint& Constraint, TORVRowValues& RowValues, int32_t Operation, bool TableLevel);
  void CheckCheckConstraint(TORVConstraint& Constraint, TORVRowValues& RowValues);
  bool SearchConstraintKey(TORVIndexKeyValues& KeyValues, int32_t IndexNumber, int32_t ExcludeRowNumber);
  // SearchConstraintKey in another table's manager, after its change
  // check; its read lock is given back. A manager not open fails 402.
  bool SearchUnderChangeCheck(TORVIndexKeyValues& KeyValues, int32_t IndexNumber);
  bool CompareConstraintKey(TORVIndexKeyValues& KeyValues, int32_t IndexNumber);
  bool LockConstraintRow(int32_t IndexNumber);
  TORVTableManager& GetConstraintTableManager(TORVBaseTable* Table);
  // Drops every file's changes; the first failure is raised once all are
  // dropped.
  void RollbackFiles();
  void EndBatch();
  // One row lock of the rows file, retried as the session says; False when
  // it stays refused.
  bool LockRowWithRetries(int32_t RowNumber);
  void ReleaseBatchTransactionLock();
  // The batch's long chain of its database's journal (BeginLongChain),
  // given back once, before the batch's last commit.
  void ReleaseLongChain() noexcept;
  // ---- Restructuring helpers.
  // Visit(Values, Row, Number) for each row of Source's rows file in number
  // order, read ahead, free slots only with FreeRows; progress by row.
  template <typename TVisit>
  bool ScanRows(TORVTableManager& Source, bool FreeRows, TVisit Visit);
  // Act; a failure logs ErrorFormat with the row's key text and goes on.
  template <typename TAct>
  void RunForRow(const TORVString& ErrorFormat, TORVRowValues& KeyValues, TAct Act);
  // NewValues from OldValues by each new column's old position; a value
  // that does not convert becomes NULL and is logged.
  void AssignByOldPosition(TORVRowValues& OldValues, TORVRowValues& NewValues, TORVBaseTable& NewTable);
  // On the new manager after its rows: the delayed constraint check, the
  // published updates and the old headers.
  bool FinishRebuild(TORVTableManager& OldTableManager, const TORVString& ErrorFormat);
  void DropResultSetIndexes();
  // The index at Number leaves the table with its key buffer and navigator.
  void RemoveIndexObject(int32_t Number);
  // The pages of the index at Number freed for a rebuild of its keys.
  void FreeIndexForRebuild(int32_t IndexNumber, TORVIndex& OldIndex);
  void AlterStatus(const TORVString& Text);
  // The primary-key values of a row of this table as text (the row ID
  // under the system key).
  TORVString RowKeyText(TORVRowValues& Values);
  static TORVString FailureText(const std::exception& Error);
  static TORVString NowAsText();
  // Logs StartFormat (type name, name, time) at once and EndFormat however
  // the scope is left.
  class TTimedLog {
   public:
    TTimedLog(TORVTableManager& Manager, const char16_t* StartFormat, const char16_t* EndFormat);
    ~TTimedLog();
    TTimedLog(const TTimedLog&) = delete;
    TTimedLog& operator=(const TTimedLog&) = delete;

   private:
    void Log(const char16_t* Format);
    TORVTableManager& FManager;
    const char16_t* FEndFormat;
  };
  // ---- Loading helpers (orvtablemgrload.cpp).
  class TLoadedRecord;
  TORVMemoryStream& UpdatesStream();
  // Body with every failure but a 1304 or 1305 turned into the unknown
  // save error (Saving) or load error.
  template <typename TBody>
  void Guarded(bool Saving, TBody&& Body);
  // One logged record into Target from block Block (moved to the next),
  // decompressed as the log stores it; False past the log's end.
  bool ReadNextLogged(int32_t& BlockNumber, TORVMemoryStream& Target);
  // Reads one column section into Values: unknown columns skipped, a data
  // type that differs raising the metadata error. The positions read.
  std::vector<int32_t> LoadColumnValues(TLoadedRecord& Record, TORVRowValues& Values);
  void ApplyLoadedUpdate(TORVLoadUpdatesOptions LoadOptions);
  // The stored row whose primary key Key holds, into Row; False when
  // missing (unless the missing row is an error for Operation).
  bool FindPublishedUpdatesRow(TORVRowValues& Key, TORVRowsetRow& Row, int32_t Operation,
                               TORVLoadUpdatesOptions LoadOptions);
  // Source compressed into Target at Level, the session's own level kept.
  void CompressAtLevel(TORVMemoryStream& Source, TORVMemoryStream& Target, int32_t Level);
  // Drops the files asked for through a set made for the call, ignoring
  // their errors (a file may be missing).
  void DropFiles(bool Rows, bool Indexes, bool Blobs, bool Updates);
  // Takes back a failed or refused index change: the index file from its
  // backup copy, and the rows a duplicate removal deleted.
  void DropIndexChanges() noexcept;
  // The verification passes; their bodies are in orvtablemgrverify.cpp.
  bool VerifyRowContents(bool& FoundErrors, bool RepairErrors);
  void VerifyRowStrings(TORVRowValues& Values, const TORVString& RowKey, bool& FoundErrors, bool RepairErrors);
  void VerifyRowBlobs(TORVRowValues& Values, TORVSparseBitmap& BlobBlocks, const TORVString& RowKey,
                      bool& FoundErrors, bool RepairErrors);
  void VerifyRowConstraints(TORVRowValues& Values, int32_t RowNumber, const TORVString& RowKey, bool& FoundErrors,
                            bool RepairErrors);
  // Adds the keys it found to ExpectedKeys, by index.
  void VerifyRowKeys(TORVRowValues& Values, int32_t RowNumber, const TORVString& RowKey, bool& FoundErrors,
                     bool RepairErrors, std::vector<int64_t>& ExpectedKeys);
  // Flags an index that holds more keys than the live rows gave it.
  void VerifyKeyCounts(const std::vector<int64_t>& ExpectedKeys, bool& FoundErrors, bool RepairErrors);
  bool HasIndexBuffers(int32_t IndexNumber) const;
  bool IsConstraintViolation(const EORVException& Error) const;
  int32_t PrimaryKeyIndexNumber() const;
  bool IndexFlaggedForRebuild(int32_t IndexNumber) const;
  void FlagIndexesForRebuild();
  void FlagIndexesWithoutRoot();
  // Rebuilds every flagged index; a rebuild that raises empties the index
  // file and starts over with every index, once.
  bool RebuildFlaggedIndexes();
  bool RebuildIndexesOnce();

  // This manager as the owner of the row locks it takes itself.
  TORVBaseObject* LockIdentity() { return static_cast<TORVVirtualTableManager*>(this); }
  // The stored row's values when the rows navigator stands on it.
  TORVRowValues& StoredRowValues() const;

  // ---- The tables foreign keys involve.
  // Neither a table in maintenance nor one in a batch operation opens or
  // lists them.
  bool InvolvesConstraintTables() const;
  bool HasReferencedTables() const;
  // The manager of each other table of the constraint-table list that is
  // opened and closed along with this one, in list order; with
  // CreateManagers clear a table without a registered manager is left out.
  std::vector<TORVTableManager*> ReferencedManagers(bool CreateManagers);
  void OpenReferencedManager(TORVTableManager& Manager);
  // The index file of an open manager; Operation names the call in the
  // error a closed one raises.
  TORVIndexManager& OpenIndexFile(const TORVString& Operation);

  // ---- A row operation that fails half-way on an exclusively held table.
  // Such a table writes its files only when a cache fills or it closes,
  // so the failed operation's part cannot be dropped without the earlier
  // operations' changes: every change is written, every file is left
  // showing Writing (a repair is required), and the row changes of this
  // manager are refused (100) until it closes, since their writes would
  // clear the flag.
  void MarkForRepair() noexcept;
  void RefuseIfRepairRequired();
  // Set by a row operation right before its first change to the files.
  bool FFilesChanged = false;
  bool FRepairRequired = false;
  bool FWriteDropped = false;
  // Set while BeforeFileWritesAlone writes the large-object file, whose
  // own write must not come back here.
  bool FWritingBlocksAhead = false;

  TORVBaseTable* FTable;
  std::unique_ptr<TORVRowsetManager> FRowsetManager;
  // The rows and index files' spare buffers and cache map pages while the
  // table is closed, for its next opening (TORVTableFileManager::
  // TakeSpareBuffers, TakeSpareMapPages): an execution that opens the table
  // again reads into the same memory instead of allocating it anew.
  std::vector<std::unique_ptr<TORVTableFileBuffer>> FSpareRows;
  TORVBufferMap<TORVTableFileBuffer>::TSparePages FSpareRowPages;
  std::vector<std::unique_ptr<TORVTableFileBuffer>> FSpareIndexPages;
  TORVBufferMap<TORVTableFileBuffer>::TSparePages FSpareIndexMapPages;
  // Or, while the table is closed, the rows and index files' managers
  // themselves, when they kept their caches (TORVTableFileManager::
  // GetKeptCache) for the next opening, with what they were made for: the
  // table's internal name, the session's character set and the index
  // objects their pages refer to. Any file operation on the closed table
  // forgets them.
  std::unique_ptr<TORVRowsetManager> FKeptRowsetManager;
  std::unique_ptr<TORVIndexManager> FKeptIndexManager;
  uint64_t FFilesGeneration = 0;
  TORVString FKeptInternalName;
  int32_t FKeptCharacterSet = 0;
  std::vector<TORVIndex*> FKeptIndexes;
  // With the two kept managers, the navigators over them, which cost more
  // to make than to start again. Unlike the managers, which take the
  // table's definition again at each opening, they keep what they derived
  // from it when made (row and key shapes), so they go back into use only
  // with both managers, the same index and column objects and the same
  // definition checksum: a change of structure assigns new definitions to
  // the same objects and a new checksum. Declared after the managers, which
  // they point into, so freed before them.
  std::unique_ptr<TORVRowsetNavigator> FKeptRowsetNavigator;
  std::vector<std::unique_ptr<TORVIndexNavigator>> FKeptIndexNavigators;
  std::vector<const TORVColumn*> FKeptColumns;
  uint32_t FKeptCheckSum = 0;
  // And what the navigators' keys derived from the index definitions that
  // the checksum leaves out (directions, collations, key columns), as
  // IndexKeyShape writes it; the second list is the opening's own, kept
  // for its room.
  std::vector<int32_t> FKeptKeyShape;
  std::vector<int32_t> FKeyShape;
  void IndexKeyShape(std::vector<int32_t>& Shape) const;
  bool KeptKeyShapeHolds();
  // The table's index and column objects, written into a kept list or
  // held against one in place: each open and close does both, and the kept
  // lists keep their room across them.
  void KeepIndexObjects(std::vector<TORVIndex*>& Objects) const;
  bool IndexObjectsAre(const std::vector<TORVIndex*>& Objects) const;
  void KeepColumnObjects(std::vector<const TORVColumn*>& Objects) const;
  bool ColumnObjectsAre(const std::vector<const TORVColumn*>& Objects) const;
  void ForgetKeptFiles();
  void KeepNavigators();
  void DropKeptNavigators();
  bool AdoptKeptNavigators();
  std::unique_ptr<TORVIndexManager> FIndexManager;
  std::unique_ptr<TORVBlobManager> FBlobManager;
  std::unique_ptr<TORVPublishedUpdatesManager> FPublishedUpdatesManager;
  std::unique_ptr<TORVRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TORVIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TORVIndexKeyValues>> FKeyValues;
  // The key buffers the last close freed the files of, by index position,
  // for the next opening: a key buffer refers to values it does not own,
  // so one emptied again (no values, no row ID, room for its index's
  // columns) stands as a new one for the same index object would. A text
  // index's buffer holds values shaped by its columns and is made anew.
  std::vector<std::unique_ptr<TORVIndexKeyValues>> FSpareKeyValues;
  // The spare buffer at Number, emptied, when it was made for that index
  // in that character set.
  std::unique_ptr<TORVIndexKeyValues> TakeSpareKeyValues(int32_t Number, TORVIndex* Index, int32_t CharacterSet);
  std::unique_ptr<TORVRowLocks> FRowLocks;
  std::unique_ptr<TORVRowLocks> FTransactionRowLocks;
  // The one lock every entry of FTransactionRowLocks shares: they all
  // have this manager as owner and keep the transaction, and a transaction
  // of many rows made and freed one per row.
  TORVRowLock FTransactionRowLock{LockIdentity(), true};
  std::unique_ptr<TORVRowLocks> FConstraintRowLocks;
  // The compressed image of a large object or a published update being
  // read or written, made at its first use while the table is open: most
  // tables have neither, and their openings make none.
  std::unique_ptr<TORVMemoryStream> FBlobCompressStream;
  TORVMemoryStream& CompressStream();
  // Row lock lists that never held a row, left by the last close for the
  // next open (NewRowLocks, SpareRowLocks).
  std::array<std::unique_ptr<TORVRowLocks>, 3> FSpareRowLocks;
  size_t FSpareRowLockCount = 0;
  std::unique_ptr<TORVRowLocks> NewRowLocks();
  void SpareRowLocks(std::unique_ptr<TORVRowLocks>& Locks) noexcept;
  // The record being saved or loaded, in the session's character set.
  std::unique_ptr<TORVMemoryStream> FUpdatesStream;
  // The primary-key index while updates are loaded.
  int32_t FPublishedUpdatesIndexNumber = -1;
  // Set by the key check when the last violation it raised was a
  // duplicate of the table's own primary key.
  bool FPrimaryKeyDuplicate = false;
  // The index whose key the last key check of an insert found past its
  // last key, else -1; InsertRow clears it before its check and after the
  // insert, so that no other road reads it. Binding that index's key to
  // other values in between clears it too. Its navigator holds the last
  // page the check looked at until AppendFollowing or ReleaseFollowedPage.
  int32_t FFollowingKeyIndex = -1;
  bool FConstraintsDeletedRows = false;
  bool FIndexBuildDeletedRows = false;
  // Findings logged as fixed by this manager's checks, for the repair's
  // passes.
  int64_t FFixedFindings = 0;
  // The failure that left the running transaction able only to roll back.
  std::exception_ptr FTransactionFailure;
  // The batch in progress took the transaction lock it gives back.
  bool FBatchTransactionLock = false;
  // The journal whose chain the batch in progress lengthened, if any.
  TORVCommitJournal* FLongChainJournal = nullptr;
  // The cursor's parts while the table is open (KeepCursorParts), and while
  // it is closed, held with the kept navigators under the same guards.
  // Declared last: they point into the managers, so are freed before them.
  std::unique_ptr<TORVTableCursorParts> FCursorParts;
  uint32_t FCursorPartsCheckSum = 0;
  std::unique_ptr<TORVTableCursorParts> FKeptCursorParts;

  friend struct TORVTestAccess;
};

template <typename TVisit>
void TORVTableManager::ForEachIndex(TVisit Visit) {
  // An index being altered has no key buffer until it is built again.
  for (int32_t Index = 0; Index < static_cast<int32_t>(FKeyValues.size()); ++Index)
    if (FKeyValues[static_cast<size_t>(Index)] && FIndexNavigators[static_cast<size_t>(Index)]) Visit(Index);
}

}  // namespace orv
