// A table-like object's manager for tests of what the base class does
// around the storage steps: every storage operation a test does not use
// breaks the test's contract loudly.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/orvutf8.h"
#include "catalog/orvtable.h"
#include "core/orvcompressmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvrowsfile.h"
#include "storage/orvtablefileowner.h"
#include "tests/eval/orvtestdatabase.h"

namespace orv::test {

// Each storage operation overridden here throws std::logic_error. A derived test manager therefore
// overrides just the operations its test exercises, and a call to one it left out raises instead
// of returning an invented result.
class TUnusedStorageTableManager : public TORVVirtualTableManager {
 public:
  using TORVVirtualTableManager::TORVVirtualTableManager;

  TORVRowsetManager* RowsetManager() override { Unused(); }
  TORVIndexManager* IndexManager() override { Unused(); }
  TORVBlobManager* BlobManager() override { Unused(); }
  TORVPublishedUpdatesManager* PublishedUpdatesManager() override { Unused(); }
  int32_t GetRowCount() override { Unused(); }
  int32_t GetPhysicalRowCount() override { Unused(); }
  int32_t GetRowSize() override { Unused(); }
  int32_t GetUpdateCounter() override { Unused(); }
  int32_t GetBatchSize() override { Unused(); }
  bool GetEncrypted() override { Unused(); }
  TORVColumns& GetColumns() const override { Unused(); }
  TORVIndexes& GetIndexes() const override { Unused(); }
  void InsertRow(TORVRowValues&, int32_t&, int32_t&, int32_t&, bool) override { Unused(); }
  void UpdateRow(TORVRowValues&, int32_t, int32_t, int32_t&) override { Unused(); }
  void DeleteRow(TORVRowValues&, int32_t, int32_t, int32_t&) override { Unused(); }
  bool CheckForChanges(bool) override { Unused(); }
  void BeginBatchUpdate() override { Unused(); }
  void FlushBatchUpdate() override { Unused(); }
  void EndBatchUpdate() override { Unused(); }
  void AbortBatchUpdate() override { Unused(); }
  void Flush() override { Unused(); }
  void Refresh(int32_t, int32_t, int32_t, int32_t, bool, bool) override { Unused(); }
  bool LockAndRefresh(TORVBaseObject*, int32_t, int32_t, int32_t, int32_t, bool, bool, bool) override { Unused(); }
  void CheckLockVisibility(int32_t, int32_t) override { Unused(); }
  void Unlock(int32_t) override { Unused(); }
  void UnlockAll(TORVBaseObject*) override { Unused(); }
  std::unique_ptr<TORVRowsetRow> CreateNewRow() override { Unused(); }
  TORVRowsetRow* GetRow(int32_t, int32_t) override { Unused(); }
  void PutRow(TORVRowsetRow*) override { Unused(); }
  bool CreateIndex(int32_t, bool) override { Unused(); }
  void BeginAlterIndex(int32_t) override { Unused(); }
  bool EndAlterIndex(int32_t, bool) override { Unused(); }
  void CancelAlterIndex(int32_t) override { Unused(); }
  bool DropIndex(int32_t, bool) override { Unused(); }
  void ReadBlobStream(int32_t, int32_t, TORVMemoryStream&, bool) override { Unused(); }
  void WriteBlobStream(int32_t, int32_t&, TORVMemoryStream&, int32_t, int32_t&) override { Unused(); }
  void ReadPublishedUpdatesStream(int32_t&, TORVMemoryStream&, bool) override { Unused(); }
  void WritePublishedUpdatesStream(TORVMemoryStream&, int32_t) override { Unused(); }

 private:
  // Being [[noreturn]] lets overrides that return a value or a reference consist of this call
  // alone, with no return statement.
  [[noreturn]] static void Unused() { throw std::logic_error("a storage operation this test does not supply"); }
};

// What the row buffers of a table need of its files' owner; nothing here
// reaches a file.
class TInMemoryTableFiles : public TORVTableFileOwner {
 public:
  // Session is kept as a reference, so the session manager must outlive this object.
  TInMemoryTableFiles(TORVBaseTable* Table, TORVSessionManager& Session)
      : TORVTableFileOwner(Table, nullptr), FSession(Session) {}

  // The rows live in this process's memory, so there is never a change from outside to report.
  bool CheckForChanges(bool /*ManualRefresh*/) override { return false; }
  TORVSessionManager& GetSessionManager() override { return FSession; }
  TORVEngineManagerSettings& GetSessionSettings() override { return FSettings; }
  TORVCompressionManager& GetCompressionManager() override { return FCompression; }
  int32_t GetSessionHandle() override { return 1; }
  TORVString GetDatabaseName() override { return u"Main"; }
  // The result is a reference, so the path is a function-local static; a string made in the call
  // would be gone before the caller read it.
  const TORVString& GetDatabaseFullPath() override {
    static const TORVString Path = u"/memory";
    return Path;
  }
  bool GetDatabaseSessionIsolation() override { return false; }
  bool GetInInformationSchema() override { return false; }
  void LogEvent(int32_t, int32_t, int32_t, const TORVString&) override {}
  void BackupError(const TORVString&) override { Unused(); }
  void RestoreError(const TORVString&) override { Unused(); }
  void SaveUpdatesError(const TORVString&) override { Unused(); }
  void LoadUpdatesError(const TORVString&) override { Unused(); }
  void ReadBlobStream(int32_t, int32_t, TORVMemoryStream&, bool) override { Unused(); }
  void WriteBlobStream(int32_t, int32_t&, TORVMemoryStream&, int32_t, int32_t&) override { Unused(); }
  int32_t GetBlobVersion(int32_t) override { Unused(); }
  void EvaluateRow(TORVRowValues&, TORVExprToken*, TORVValue&) override { Unused(); }
  int32_t GetRowsetLastNumber() override { return 0; }

 private:
  [[noreturn]] static void Unused() { throw std::logic_error("a file operation of a table kept in memory"); }

  TORVSessionManager& FSession;
  TORVEngineManagerSettings FSettings{nullptr};
  TORVCompressionManager FCompression;
};

// A row buffer of the table and its values, as a cursor holds them.
struct TTableRow {
  // Row is declared before Values because Values points into it through SetRow. Members are
  // destroyed in reverse order, so the values go before the buffer they refer to.
  std::unique_ptr<TORVRowsetRow> Row;
  std::unique_ptr<TORVRowsetRowValues> Values;
};

// A table manager that keeps its rows in memory and writes each storage
// step and row-lock call to the database's log ("insert 1", "update 1",
// "delete 1", "lock 1" or with the modification check forced "lock forced 1",
// "refresh 1", "unlock 1"). FailStep runs before
// each storage step, named "insert", "update" or "delete", and may raise.
class TRecordingTableManager : public TUnusedStorageTableManager {
 public:
  struct TStoredRow {
    // A copy of the whole row buffer as it was at the last insert or update.
    TORVBytes Image;
    // No storage step here changes the version, so it stays 1, while UpdateCounter goes up by one
    // with each update.
    int32_t Version = 1;
    int32_t UpdateCounter = 0;
  };

  // The rowset manager is given the address of FFiles, so FFiles must be constructed first, which
  // the order of the member declarations ensures.
  TRecordingTableManager(TTestDatabase& Database, TORVBaseTable* Table)
      : TUnusedStorageTableManager(&Database, Table),
        FDatabase(Database),
        FFiles(Table, Database.GetSessionManager()),
        FRows(std::make_unique<TORVRowsetManager>(&FFiles)) {}

  TORVRowsetManager* RowsetManager() override { return FRows.get(); }
  TORVColumns& GetColumns() const override { return FFiles.GetColumns(); }
  int32_t GetRowCount() override { return static_cast<int32_t>(Rows.size()); }

  void InsertRow(TORVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                 int32_t& NewRowUpdateCounter, bool /*KeepExistingValues*/) override {
    // Runs before any state changes: if it raises, no row is stored, no row number is used up and
    // nothing is logged. UpdateRow and DeleteRow keep the same order.
    if (FailStep) FailStep("insert");
    // Numbers only go up and are not reused after a delete: insert 1, insert 2, delete 2, and the
    // next insert gets 3.
    NewRowNumber = NextRowNumber++;
    // The first column takes the row number, replacing whatever the caller put there. This must
    // come before ImageOf, or the stored image would lack the number.
    NewRowValues.GetItems(0)->SetAsInteger(NewRowNumber);
    TStoredRow& Stored = Rows[NewRowNumber];
    Stored.Image = ImageOf(NewRowValues);
    // As a table's storage steps do: AFTER triggers see what changed
    // through the values' LastModified flags.
    NewRowValues.SetModified(false);
    NewRowVersion = Stored.Version;
    NewRowUpdateCounter = Stored.UpdateCounter;
    Log("insert", NewRowNumber);
  }
  void UpdateRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t /*ExistingRowVersion*/,
                 int32_t& ExistingRowUpdateCounter) override {
    if (FailStep) FailStep("update");
    // Raises the row-deleted error when the number is not stored, before the image or the counter
    // is touched. The version the caller passes is not compared.
    TStoredRow& Stored = Existing(ExistingRowNumber);
    Stored.Image = ImageOf(ExistingRowValues);
    ExistingRowValues.SetModified(false);
    // The caller gets the counter after the increment: the first update of a new row takes it from
    // 0 to 1 and hands back 1.
    ExistingRowUpdateCounter = ++Stored.UpdateCounter;
    Log("update", ExistingRowNumber);
  }
  void DeleteRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber, int32_t /*ExistingRowVersion*/,
                 int32_t& /*ExistingRowUpdateCounter*/) override {
    if (FailStep) FailStep("delete");
    // Called only for its error: erase on a missing number would do nothing, and the delete would
    // be logged as if it had happened.
    Existing(ExistingRowNumber);
    Rows.erase(ExistingRowNumber);
    ExistingRowValues.SetModified(false);
    Log("delete", ExistingRowNumber);
  }

  void Refresh(int32_t RowNumber, int32_t, int32_t, int32_t, bool, bool) override {
    // Logged before the check, so a refresh of a deleted row shows in the log although it then
    // raises.
    Log("refresh", RowNumber);
    Existing(RowNumber);
  }
  bool LockAndRefresh(TORVBaseObject*, int32_t RowNumber, int32_t, int32_t, int32_t, bool, bool ForceRowModifiedCheck,
                      bool) override {
    Log(ForceRowModifiedCheck ? "lock forced" : "lock", RowNumber);
    // A refused lock is in the log too, but it is not counted and the row is not looked up.
    if (!LockTakes) return false;
    // Counted before the row is looked up: for a deleted row the error is raised with the lock
    // held, and LocksHeld stays one higher until Unlock is called.
    ++LocksHeld;
    Existing(RowNumber);
    return true;
  }
  void Unlock(int32_t RowNumber) override {
    Log("unlock", RowNumber);
    // The count covers all rows together and is not checked against the row number. An unlock
    // without a lock takes it below zero, where a test can see it.
    --LocksHeld;
  }

  std::unique_ptr<TORVRowsetRow> CreateNewRow() override {
    auto Row = std::make_unique<TORVRowsetRow>(FRows.get());
    Row->Initialize();
    return Row;
  }
  // Lends out a fresh copy of the stored row, which the manager owns until PutRow. The direction
  // is ignored: a missing number raises instead of moving to a neighbouring row.
  TORVRowsetRow* GetRow(int32_t RowNumber, int32_t /*Direction*/) override {
    const TStoredRow& Stored = Existing(RowNumber);
    std::unique_ptr<TORVRowsetRow> Row = CreateNewRow();
    TORVMemoryStream& Buffer = Row->GetBufferStream();
    // The copy is limited to the smaller of the two sizes, so it neither reads past the image nor
    // writes past the buffer.
    std::memcpy(Buffer.GetMemory(), Stored.Image.data(),
                std::min(Stored.Image.size(), static_cast<size_t>(Buffer.GetSize())));
    Row->SetVersion(Stored.Version);
    // The raw pointer is taken before the move, which leaves Row empty.
    TORVRowsetRow* Lent = Row.get();
    FLent[Lent] = std::move(Row);
    return Lent;
  }
  void PutRow(TORVRowsetRow* Row) override {
    // Erasing the entry also destroys the row, so the pointer is dead afterwards. Giving the same
    // row back twice erases nothing the second time and throws.
    if (FLent.erase(Row) != 1) throw std::logic_error("a row given back that was not lent");
  }

  // A row buffer of the table with every column NULL.
  TTableRow NewRow() {
    TTableRow Result{CreateNewRow(), nullptr};
    // The values refer to the row by raw pointer; moving the result out is fine, because the row
    // itself stays at its place on the heap.
    Result.Values = std::make_unique<TORVRowsetRowValues>(FRows.get(), GetSessionManager().GetCharacterSet());
    Result.Values->SetRow(Result.Row.get());
    Result.Values->Clear();
    return Result;
  }
  // Stored row RowNumber, as a cursor that read it holds it: nothing
  // modified.
  TTableRow ReadRow(int32_t RowNumber) {
    // The result has a buffer of its own, so edits to its values reach the stored image only
    // through UpdateRow. Unlike GetRow, this lends nothing and needs no PutRow.
    TTableRow Result = NewRow();
    const TStoredRow& Stored = Existing(RowNumber);
    std::memcpy(Result.Row->GetBufferStream().GetMemory(), Stored.Image.data(), Stored.Image.size());
    Result.Values->Reset();
    return Result;
  }
  // Zero once each row from GetRow has been given back through PutRow.
  int32_t GetLentRows() const { return static_cast<int32_t>(FLent.size()); }

  std::map<int32_t, TStoredRow> Rows;
  int32_t NextRowNumber = 1;
  std::function<void(const std::string& Step)> FailStep;
  // Set to false, it makes LockAndRefresh return false, as when the row's lock cannot be had.
  bool LockTakes = true;
  int32_t LocksHeld = 0;

 private:
  TStoredRow& Existing(int32_t RowNumber) {
    const auto Found = Rows.find(RowNumber);
    // RowDeletedError has to raise: the line below would otherwise dereference the end iterator.
    if (Found == Rows.end()) RowDeletedError();
    return Found->second;
  }
  static TORVBytes ImageOf(TORVRowValues& Values) {
    const TORVMemoryStream& Buffer = *Values.GetBufferStream();
    return TORVBytes(Buffer.GetMemory(), Buffer.GetMemory() + Buffer.GetSize());
  }
  void Log(const std::string& Step, int32_t RowNumber) {
    FDatabase.Log.push_back(Step + " " + std::to_string(RowNumber));
  }

  TTestDatabase& FDatabase;
  // Mutable because the const GetColumns reaches the columns through it.
  mutable TInMemoryTableFiles FFiles;
  std::unique_ptr<TORVRowsetManager> FRows;
  // Rows lent by GetRow, keyed by their own address. Declared last, so rows still lent are
  // destroyed before the rowset manager they were made with.
  std::map<TORVRowsetRow*, std::unique_ptr<TORVRowsetRow>> FLent;
};

}  // namespace orv::test
