// The index changes of a table manager: creating, altering and dropping an
// index with the index file's backup copy to fall back on, and building an
// index's keys from the stored rows.
#include <memory>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvsessionmgr.h"
#include "eval/orvtablemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvindexpage.h"
#include "storage/orvrowsfile.h"

namespace orv {

// Guards the four report methods below. It throws when the table is not open or has no index
// manager, and Operation only names the caller in that error.
TORVIndexManager& TORVTableManager::OpenIndexFile(const TORVString& Operation) {
  if (!GetOpened() || !FIndexManager)
    RaiseError(ORV_NOT_OPEN_ERROR, {FTable->GetTypeName(), FTable->GetName(), Operation});
  return *FIndexManager;
}

int32_t TORVTableManager::CalculateIndexSpace(int32_t IndexNumber) {
  return OpenIndexFile(u"CalculateIndexSpace").CalculateSpace(IndexNumber);
}

int32_t TORVTableManager::CalculateIndexSlackSpace(int32_t IndexNumber) {
  return OpenIndexFile(u"CalculateIndexSlackSpace").CalculateSlackSpace(IndexNumber);
}

int32_t TORVTableManager::CalculateIndexInternalPages(int32_t IndexNumber) {
  return OpenIndexFile(u"CalculateIndexInternalPages").CalculateInternalPages(IndexNumber);
}

TORVString TORVTableManager::DumpIndex(int32_t IndexNumber, bool RowIDs) {
  return OpenIndexFile(u"DumpIndex").DumpIndex(IndexNumber, RowIDs);
}

// The copy outlives a successful change. It stays until DropIndexBackupCopy accepts the change or
// RestoreIndexBackupCopy takes it back.
void TORVTableManager::CreateIndexBackupCopy() { FIndexManager->CreateBackupCopy(false); }

void TORVTableManager::RestoreIndexBackupCopy() {
  FIndexManager->RestoreBackupCopy(false);
  // The cache still holds the pages and header of the change just taken
  // back; a later write of them would undo the restore.
  FIndexManager->DropCache();
  // The copy goes last, so a restore that throws above leaves it in place.
  FIndexManager->DropBackupCopy();
  ClearModified();
}

void TORVTableManager::DropIndexBackupCopy() {
  FIndexManager->DropBackupCopy();
  ClearModified();
}

void TORVTableManager::DropIndexChanges() noexcept {
  // Rows a duplicate removal marked deleted go with the index they were
  // removed for.
  if (!InTransaction() && !ExclusivelyLocked()) WhileUnwinding([this] { FRowsetManager->CancelWrite(); });
  WhileUnwinding([this] { RestoreIndexBackupCopy(); });
}

// Returns false when the session stops the build, and throws on a duplicate key, since the build
// here never removes rows. Either way the navigator and key values are cleared and the index file
// goes back to its copy. CreateEmpty skips the build, so stored rows get no keys here.
bool TORVTableManager::CreateIndex(int32_t IndexNumber, bool CreateEmpty) {
  CreateIndexBackupCopy();
  bool Result = false;
  try {
    AddIndexNavigator(IndexNumber);
    AddKeyValues(IndexNumber);
    FIndexManager->CreateIndex(IndexNumber);
    Result = CreateEmpty || BuildIndex(IndexNumber, false);
  } catch (...) {
    WhileUnwinding([&] {
      ClearKeyValues(IndexNumber);
      ClearIndexNavigator(IndexNumber);
    });
    DropIndexChanges();
    throw;
  }
  if (Result) {
    SetModified();
  } else {
    ClearKeyValues(IndexNumber);
    ClearIndexNavigator(IndexNumber);
    DropIndexChanges();
  }
  return Result;
}

// First half of an alteration: the backup copy made here is the one that EndAlterIndex and
// CancelAlterIndex fall back on, as neither makes its own.
void TORVTableManager::BeginAlterIndex(int32_t IndexNumber) {
  CreateIndexBackupCopy();
  try {
    FIndexManager->AlterIndex(IndexNumber);
    ClearKeyValues(IndexNumber);
    ClearIndexNavigator(IndexNumber);
    SetModified();
  } catch (...) {
    DropIndexChanges();
    throw;
  }
}

// Needs a preceding BeginAlterIndex. The navigator and key values are set up anew before the
// build, which inserts its keys through them. A stopped build returns false and undoes the whole
// alteration, not just the keys.
bool TORVTableManager::EndAlterIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  bool Result = false;
  try {
    ClearKeyValues(IndexNumber);
    ClearIndexNavigator(IndexNumber);
    AddIndexNavigator(IndexNumber);
    AddKeyValues(IndexNumber);
    Result = BuildIndex(IndexNumber, RemoveDuplicateRows);
  } catch (...) {
    DropIndexChanges();
    throw;
  }
  if (Result)
    SetModified();
  else
    DropIndexChanges();
  return Result;
}

void TORVTableManager::CancelAlterIndex(int32_t /*IndexNumber*/) { RestoreIndexBackupCopy(); }

// Without CreateBackup a failure is not undone here, so the caller must hold a copy if it wants
// one to return to.
bool TORVTableManager::DropIndex(int32_t IndexNumber, bool CreateBackup) {
  if (CreateBackup) CreateIndexBackupCopy();
  bool Result = false;
  try {
    Result = FIndexManager->DropIndex(IndexNumber);
  } catch (...) {
    if (CreateBackup) DropIndexChanges();
    throw;
  }
  if (Result) {
    // Only after the file has dropped the index, so a failed drop leaves both in place.
    DeleteKeyValues(IndexNumber);
    DeleteIndexNavigator(IndexNumber);
    SetModified();
  } else if (CreateBackup) {
    DropIndexChanges();
  }
  return Result;
}

// Inserts one key per live row, in row number order. Returns false as soon as the session declines
// to continue, even after the last row. An empty table skips the loop, and with it the division by
// LastNumber, and returns true.
bool TORVTableManager::BuildIndex(int32_t IndexNumber, bool RemoveDuplicateRows) {
  TORVSessionManager& Session = GetSessionManager();
  Session.StartProgress();
  const TORVScopeExit ProgressEnd([&Session] { WhileUnwinding([&Session] { Session.EndProgress(); }); });
  std::unique_ptr<TORVRowsetRow> Row = CreateNewRow();
  TORVRowsetRowValues Values(FRowsetManager.get(), GetSessionSettings().GetCharacterSet());
  Values.SetRow(Row.get());
  const int32_t LastNumber = FRowsetManager->GetLastNumber();
  bool Continue = true;
  for (int32_t RowNumber = 1; RowNumber <= LastNumber && Continue; ++RowNumber) {
    TORVRowsetRow* Stored = GetRow(RowNumber, 1);
    const bool Live = Stored->GetStatus() != TORVRowsetRow::StatusDeleted;
    // The copy lets the stored row be handed back before the key work starts.
    if (Live) Row->Assign(*Stored);
    PutRow(Stored);
    if (Live) {
      try {
        InsertNewKey(Values, RowNumber, IndexNumber);
      } catch (const EORVDuplicateKeyException&) {
        // With removal on, the lowest row number keeps the key: if rows 2, 5 and 9 share one, 5
        // and 9 are deleted.
        if (!RemoveDuplicateRows) throw;
        // The later duplicate goes as a delete would take it, with its keys
        // in the table's other indexes, so that every index still walks
        // the rows a scan finds.
        ForEachIndex([&](int32_t Other) {
          if (Other != IndexNumber) DeleteExistingKey(Values, RowNumber, Other);
        });
        int32_t UpdateCounter = 0;
        FRowsetNavigator->Delete(Values, RowNumber, UpdateCounter);
        FIndexBuildDeletedRows = true;
      }
    }
    // Percentage done, multiplied in 64 bits: at row 30,000,000 the product is 3,000,000,000, too
    // large for int32_t.
    Continue = Session.CheckProgressInterval(static_cast<int32_t>(static_cast<int64_t>(RowNumber) * 100 / LastNumber));
  }
  return Continue;
}

}  // namespace orv
