// Row locks, transactions and batches of the table manager, and the write
// of its files: the Writing flags raised before any buffer goes down, the
// files written in the order that keeps BLOB values whole, and the commit
// journal that holds the writes of one commit (orvtablemgr.h, notes 4 and 6).
#include "eval/orvtablemgr.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "catalog/orvlockable.h"
#include "catalog/orvtable.h"
#include "core/orvsessionmgr.h"
#include "core/orvwaitabort.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgrscope.h"
#include "storage/orvblobfile.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvjournal.h"
#include "storage/orvrowsfile.h"

namespace orv {

// ---------------------------------------------------------------- row locks

bool TORVTableManager::LockRow(TORVBaseObject* LockOwner, int32_t RowNumber, bool KeepTransaction) {
  if (ExclusivelyLocked()) return true;
  TORVRowLock* Existing = nullptr;
  size_t Place = 0;
  if (InTransaction() && FTransactionRowLocks->Find(RowNumber, Existing, Place)) {
    const bool KeepExisting = Existing->GetKeepTransaction();
    FTransactionRowLocks->RemoveFound(Place);
    FRowLocks->Add(LockOwner, RowNumber, KeepTransaction || KeepExisting);
    return true;
  }
  if (!LockRowWithRetries(RowNumber)) return false;
  FRowLocks->Add(LockOwner, RowNumber, KeepTransaction);
  return true;
}

bool TORVTableManager::LockRowWithRetries(int32_t RowNumber) {
  TORVSessionManager& Session = FDatabaseManager->GetSessionManager();
  int32_t Refusals = 0;
  while (!FRowsetManager->LockRow(RowNumber)) {
    ++Refusals;
    SleepAbortable(std::chrono::milliseconds(Session.GetRowLockWait()));
    if (Refusals > Session.GetRowLockRetries()) return false;
  }
  return true;
}

bool TORVTableManager::UnlockRow(int32_t RowNumber) {
  // A closed table holds no row locks: its database closes its tables
  // before it frees the cursors that still name theirs.
  if (!FRowLocks || ExclusivelyLocked()) return true;
  TORVRowLock* Lock = nullptr;
  size_t Place = 0;
  if (!FRowLocks->Find(RowNumber, Lock, Place)) return false;
  if (InTransaction() && Lock->GetKeepTransaction()) {
    FRowLocks->RemoveFound(Place);
    FTransactionRowLocks->AddShared(RowNumber, &FTransactionRowLock);
    return true;
  }
  // The file's unlock leaves the list alone, so the place still holds.
  const bool Unlocked = FRowsetManager->UnlockRow(RowNumber);
  FRowLocks->RemoveFound(Place);
  return Unlocked;
}

bool TORVTableManager::UnlockAllRows(TORVBaseObject* LockOwner) {
  if (ExclusivelyLocked() || !FRowLocks) return true;
  int32_t RowNumber = 0;
  TORVRowLock* Lock = nullptr;
  while (FRowLocks->FindNext(RowNumber, Lock)) {
    if (LockOwner != nullptr && Lock->GetOwner() != LockOwner) continue;
    if (InTransaction() && Lock->GetKeepTransaction()) {
      FRowLocks->Remove(RowNumber);
      FTransactionRowLocks->AddShared(RowNumber, &FTransactionRowLock);
      continue;
    }
    const bool Unlocked = FRowsetManager->UnlockRow(RowNumber);
    FRowLocks->Remove(RowNumber);
    if (!Unlocked) return false;
  }
  return true;
}

bool TORVTableManager::UnlockAllTransactionRows() {
  if (ExclusivelyLocked() || !FTransactionRowLocks) return true;
  if (FTransactionRowLocks->GetCount() == 0) return true;
  std::vector<int32_t> RowNumbers;
  FTransactionRowLocks->GetRows(RowNumbers);
  // All at once: the system walks the rows file's lock list once per call,
  // and a batch or transaction gives back thousands of rows.
  const bool Unlocked = FRowsetManager->UnlockRows(RowNumbers);
  FTransactionRowLocks->RemoveAll();
  return Unlocked;
}

bool TORVTableManager::RowLocked(int32_t RowNumber, bool IncludeTransactionLocks) {
  return FRowLocks->Find(RowNumber) ||
         (IncludeTransactionLocks && InTransaction() && FTransactionRowLocks->Find(RowNumber));
}

void TORVTableManager::LockRowForTransaction(int32_t RowNumber) {
  // Straight into the transaction's set, without the stay in the row-lock
  // set that LockRow and UnlockRow would make it.
  if (ExclusivelyLocked() || FTransactionRowLocks->Find(RowNumber)) return;
  if (!LockRowWithRetries(RowNumber)) RowLockError();
  FTransactionRowLocks->AddSharedAbsent(RowNumber, &FTransactionRowLock);
}

int32_t TORVTableManager::RefreshRow(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                                     bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  const bool Taken = CheckForChanges(false);
  const TORVObjectLockScope Unlock(*this, ltRead, Taken || FTable->GetLockState().Contains(lsReadLocked));
  bool FoundChanges = false;
  if (!FRowsetNavigator->GotoNumber(RowNumber, 0, FoundChanges)) return RefreshDeleted;
  TORVRowsetRow& Row = FRowsetNavigator->GetRow();
  if (Row.GetRowID() != RowID) return RefreshDifferentRow;
  if (Row.GetStatus() == TORVRowsetRow::StatusDeleted || Row.GetVersion() != RowVersion) return RefreshDeleted;
  if (!SkipRowModifiedCheck &&
      (ForceRowModifiedCheck || FDatabaseManager->GetSessionManager().GetDetectRowChanges()) &&
      Row.GetUpdateCounter() != RowUpdateCounter)
    return RefreshModified;
  return RefreshUnchanged;
}

void TORVTableManager::Refresh(int32_t RowNumber, int32_t RowVersion, int32_t RowUpdateCounter, int32_t RowID,
                               bool SkipRowModifiedCheck, bool ForceRowModifiedCheck) {
  const int32_t Result =
      RefreshRow(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck, ForceRowModifiedCheck);
  if (Result == RefreshDeleted) RowDeletedError();
  if (Result == RefreshModified) RowModifiedError();
  if (Result == RefreshDifferentRow) RowCorruptError();
}

bool TORVTableManager::LockAndRefresh(TORVBaseObject* RowOwner, int32_t RowNumber, int32_t RowVersion,
                                      int32_t RowUpdateCounter, int32_t RowID, bool SkipRowModifiedCheck,
                                      bool ForceRowModifiedCheck, bool KeepTransactionLock) {
  TORVRowLock* Lock = nullptr;
  if (FRowLocks->Find(RowNumber, Lock)) {
    if (Lock->GetOwner() != RowOwner) RowLockError();
    return false;
  }
  if (!LockRow(RowOwner, RowNumber, KeepTransactionLock)) RowLockError();
  int32_t Result = RefreshUnchanged;
  try {
    Result = RefreshRow(RowNumber, RowVersion, RowUpdateCounter, RowID, SkipRowModifiedCheck, ForceRowModifiedCheck);
  } catch (...) {
    WhileUnwinding([&] { UnlockRow(RowNumber); });
    throw;
  }
  if (Result != RefreshUnchanged) {
    // The row is given back for good: a refused row keeps no transaction lock.
    if (FRowLocks->Find(RowNumber, Lock)) Lock->SetKeepTransaction(false);
    UnlockRow(RowNumber);
    if (Result == RefreshDeleted) RowDeletedError();
    if (Result == RefreshModified) RowModifiedError();
    RowCorruptError();
  }
  return true;
}

void TORVTableManager::CheckLockVisibility(int32_t LockedRowNumber, int32_t RowNumber) {
  if (LockedRowNumber == RowNumber) return;
  UnlockRow(LockedRowNumber);
  RowVisibilityError();
}

void TORVTableManager::Unlock(int32_t RowNumber) {
  if (!UnlockRow(RowNumber)) RowUnlockError();
}

void TORVTableManager::UnlockAll(TORVBaseObject* LockOwner) {
  if (!FRowLocks) return;
  bool Result = true;
  if (InTransaction()) {
    if (LockOwner == nullptr) Result = UnlockAllTransactionRows();
    if (Result) Result = UnlockAllRows(LockOwner);
  } else {
    Result = UnlockAllRows(LockOwner);
  }
  if (!Result) RowUnlockError();
}

// ------------------------------------------------- batches and transactions

void TORVTableManager::BeginBatchRead() {
  for (TORVTableFileManager* File : TableFiles()) File->CheckForChanges();
}

void TORVTableManager::Write(bool FlushAfterWrite) {
  if (InTransaction()) {
    for (TORVTableFileManager* File : TableFiles()) File->IncUpdateCounter();
    return;
  }
  try {
    WriteJournaled(FlushAfterWrite, [this, FlushAfterWrite] {
      RaiseWritingFlags();
      WriteFilesInOrder(FlushAfterWrite,
                        [FlushAfterWrite](TORVTableFileManager* File) { File->Write(FlushAfterWrite); });
      ClearHeldWritingFlags();
    });
  } catch (...) {
    CancelWrites();
    throw;
  }
}

template <typename TBody>
void TORVTableManager::WriteJournaled(bool Flush, TBody Body) {
  TORVCommitJournal* Journal = FTable->GetTemporary() ? nullptr : FDatabaseManager->GetCommitJournal();
  if (Journal == nullptr) {
    Body();
    return;
  }
  FWriteDropped = false;
  Journal->Begin();
  try {
    JoinJournal();
    Body();
  } catch (...) {
    Journal->Cancel();
    throw;
  }
  try {
    Journal->End(Flush);
  } catch (...) {
    FWriteDropped = !Journal->GetActive() && !Journal->GetDecided();
    if (FWriteDropped) DropUnjournaledWrites();
    throw;
  }
}

void TORVTableManager::JoinJournal() {
  TORVCommitJournal* Journal = FTable->GetTemporary() ? nullptr : FDatabaseManager->GetCommitJournal();
  if (Journal == nullptr || !Journal->GetActive()) return;
  for (TORVTableFileManager* File : TableFiles())
    if (TORVFileStream* Stream = File->GetFileStream())
      Journal->Attach(*Stream, FTable->GetName());
}

bool TORVTableManager::RecoverInterruptedWrite() { return FDatabaseManager->RecoverJournal(); }

TORVChangeRecord* TORVTableManager::GetChangeRecord() { return FDatabaseManager->GetChangeRecord(); }

template <typename TWrite>
void TORVTableManager::WriteFilesInOrder(bool Flush, TWrite WriteFile) {
  TORVBlobManager* Blobs = FBlobManager && HasBlobFile() ? FBlobManager.get() : nullptr;
  if (Blobs != nullptr) Blobs->WriteNewBlocks(Flush);
  for (TORVTableFileManager* File : TableFiles()) {
    if (File == Blobs) Blobs->FreeReleasedBlocks();
    WriteFile(File);
  }
}

void TORVTableManager::RaiseWritingFlags(bool AllTables) {
  // A row and its keys lie in different files: the files written first
  // must not look complete while a later one failed.
  const TTableFileList Files = TableFiles();
  if (AllTables || Files.size() > 1)
    for (TORVTableFileManager* File : Files) File->RaiseWritingFlag();
}

void TORVTableManager::RaiseCachedWritingFlags() {
  // An exclusively opened table writes the changes its files cached one
  // file after another (at a transaction's start, at close): each is
  // flagged before the first goes down.
  const TTableFileList Files = TableFiles();
  if (Files.size() > 1)
    for (TORVTableFileManager* File : Files)
      if (File->GetWriteBehavior() == wbWhenFull) File->RaiseWritingFlag();
}

bool TORVTableManager::HasUnwrittenChanges() const {
  if (!FOpened) return false;
  for (TORVTableFileManager* File : TableFiles())
    if (File->HasChanges()) return true;
  return false;
}

void TORVTableManager::SetHoldWriting(bool Value) {
  for (TORVTableFileManager* File : TableFiles()) File->SetHoldWriting(Value);
}

void TORVTableManager::HoldWritingFlags() {
  if (!FOpened || !InTransaction() || InBatchUpdate()) return;
  // A table whose commit will refuse is not flagged for a write it never makes.
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  JoinJournal();
  RaiseWritingFlags(true);
  SetHoldWriting(true);
}

void TORVTableManager::ReleaseWritingFlags() {
  if (!FOpened) return;
  SetHoldWriting(false);
  ClearHeldWritingFlags();
}

void TORVTableManager::ClearHeldWritingFlags() {
  for (TORVTableFileManager* File : TableFiles()) File->ReleaseWritingFlag();
}

void TORVTableManager::Flush() { Write(true); }

void TORVTableManager::StartFileTransactions() {
  try {
    WriteJournaled(false, [this] {
      RaiseCachedWritingFlags();
      WriteFilesInOrder(false, [](TORVTableFileManager* File) { File->StartTransaction(); });
      ClearHeldWritingFlags();
    });
  } catch (...) {
    for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->Rollback(); });
    throw;
  }
}

void TORVTableManager::StartTransaction(bool RequireOpen) {
  if ((RequireOpen && !FOpened) || !InTransaction() || InBatchUpdate()) return;
  SaveKeepOpen();
  try {
    StartFileTransactions();
  } catch (...) {
    RestoreKeepOpen();
    throw;
  }
  FTransactionFailure = nullptr;
  FKeepOpen = true;
  CheckInvariantsAtRest();
}

void TORVTableManager::Commit(bool /*FlushAfterCommit*/) {
  if (!FOpened || !InTransaction() || InBatchUpdate()) return;
  // A row operation that failed half-way left changes no commit may keep.
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  WriteJournaled(FlushWrites, [this, FlushWrites] {
    RaiseWritingFlags();
    WriteFilesInOrder(FlushWrites,
                      [FlushWrites](TORVTableFileManager* File) { File->Commit(FlushWrites, false); });
    ClearHeldWritingFlags();
  });
  UnlockAll(nullptr);
  RestoreKeepOpen();
  CheckInvariantsAtRest();
}

void TORVTableManager::FlushFiles() {
  for (TORVTableFileManager* File : TableFiles())
    if (TORVFileStream* Stream = File->GetFileStream()) Stream->Flush();
}

void TORVTableManager::RollbackFiles() {
  // Every file drops its changes even when another reports an interrupted
  // write, or the next change would write them.
  std::exception_ptr First;
  for (TORVTableFileManager* File : TableFiles()) {
    try {
      File->Rollback();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  FTransactionFailure = nullptr;
  if (First) {
    WhileUnwinding([this] { UnlockAll(nullptr); });
    RestoreKeepOpen();
    std::rethrow_exception(First);
  }
  UnlockAll(nullptr);
  RestoreKeepOpen();
}

void TORVTableManager::Rollback() {
  if (!FOpened || !InTransaction() || InBatchUpdate()) return;
  RollbackFiles();
  CheckInvariantsAtRest();
}

void TORVTableManager::BeginBatchUpdate() {
  if (InTransaction()) return;
  SaveKeepOpen();
  TObjectLock Transaction(*this, ltTransaction);
  FTable->StartBatchUpdate();
  FTable->StartTransaction();
  try {
    StartFileTransactions();
  } catch (...) {
    RestoreKeepOpen();
    FTable->EndTransaction();
    FTable->EndBatchUpdate();
    throw;
  }
  // The transaction lock stays held until the batch ends.
  FBatchTransactionLock = Transaction.Keep();
  FTransactionFailure = nullptr;
  FKeepOpen = true;
  // Each flush is a commit of its own; the files are synced once, by the
  // batch's last commit, rather than whenever a few flushes fill the
  // journal's usual bound.
  if (TORVCommitJournal* Journal = FTable->GetTemporary() ? nullptr : FDatabaseManager->GetCommitJournal()) {
    Journal->BeginLongChain();
    FLongChainJournal = Journal;
  }
  CheckInvariantsAtRest();
}

void TORVTableManager::ReleaseLongChain() noexcept {
  if (FLongChainJournal == nullptr) return;
  FLongChainJournal->EndLongChain();
  FLongChainJournal = nullptr;
}

void TORVTableManager::FlushBatchUpdate() {
  if (!InBatchUpdate()) return;
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  // A flush the row-lock bound asked for comes long before the buffers
  // fill: trimming the cache to the buffers written would drop the rows
  // the walk reads next, so it only keeps the cache within its size.
  const bool KeepCache = GetBatchRowLocksFull();
  TObjectLock WriteLock(*this, ltWrite);
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  WriteJournaled(FlushWrites, [this, FlushWrites, KeepCache] {
    RaiseWritingFlags();
    WriteFilesInOrder(FlushWrites, [FlushWrites](TORVTableFileManager* File) { File->Write(FlushWrites); });
    ClearHeldWritingFlags();
  });
  for (TORVTableFileManager* File : TableFiles()) File->AdjustBuffers(!KeepCache);
  WriteLock.Release();
  UnlockAll(nullptr);
}

bool TORVTableManager::GetBatchRowLocksFull() {
  // Inside a session's transaction there is no batch and the locks stay
  // until the transaction ends.
  return InBatchUpdate() && !ExclusivelyLocked() &&
         FRowLocks->GetCount() + FTransactionRowLocks->GetCount() >= MaxBatchRowLocks;
}

void TORVTableManager::EndBatchUpdate() {
  if (!InBatchUpdate()) return;
  if (FTransactionFailure) std::rethrow_exception(FTransactionFailure);
  // The last commit restarts a chain the batch took past the usual bound.
  ReleaseLongChain();
  TObjectLock WriteLock(*this, ltWrite);
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  WriteJournaled(FlushWrites, [this, FlushWrites] {
    RaiseWritingFlags();
    WriteFilesInOrder(FlushWrites, [FlushWrites](TORVTableFileManager* File) { File->Commit(FlushWrites, true); });
    ClearHeldWritingFlags();
  });
  WriteLock.Release();
  ReleaseBatchTransactionLock();
  UnlockAll(nullptr);
  RestoreKeepOpen();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  CheckInvariantsAtRest();
}

void TORVTableManager::ReleaseBatchTransactionLock() {
  if (!FBatchTransactionLock) return;
  FBatchTransactionLock = false;
  UnlockObject(ltTransaction);
}

void TORVTableManager::AbortBatchUpdate() {
  if (!InBatchUpdate()) return;
  try {
    RollbackFiles();
  } catch (...) {
    WhileUnwinding([this] { EndBatch(); });
    throw;
  }
  EndBatch();
  CheckInvariantsAtRest();
}

void TORVTableManager::EndBatch() {
  ReleaseLongChain();
  FTable->EndTransaction();
  FTable->EndBatchUpdate();
  ReleaseBatchTransactionLock();
}

}  // namespace orv
