// VERIFY, REPAIR and OPTIMIZE TABLE on a local database.
//
// Design notes:
// 1. All three run under the catalog's read lock from the lookup to the
//    end, so that the table cannot be dropped, renamed or altered under
//    them, and after the idle prepared managers were freed, since those
//    keep tables open shared.
// 2. VERIFY opens the table shared and reads it under the table's read
//    lock: other sessions may read, none may write. REPAIR marks the table
//    in repair before it opens it exclusively, so that files that report
//    an interrupted write open for the repair.
// 3. OPTIMIZE copies the rows into a maintenance copy whose files lie
//    beside the table's, then exchanges the files by renames. The table's
//    exclusive lock is held from before the copy is filled until the
//    exchange is over, which covers the transaction and write locks the
//    exchange needs: a rename does not follow files that another session
//    has open, which would go on using the table's old files, so no other
//    session may open the table between the copy and the exchange.
// 4. The exchange moves the table's files to their backup-copy names
//    before the copy's files take the table's names. A failure at any
//    rename moves the backup copies back (deleting what of the copy already
//    carries the table's names) and deletes the copy's files, so that the
//    table keeps its own files whole. A process killed before the exchange
//    leaves only files of the copy behind, never the table's changed.
#include <cstdint>
#include <exception>
#include <memory>

#include "base/orverrors.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvlocktype.h"
#include "core/orvopstatus.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalexclusivetable.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

// The repair mark of a table for the length of a scope.
class TRepairMark {
 public:
  explicit TRepairMark(TORVBaseTable* Table) : FTable(Table) { FTable->StartRepair(); }
  ~TRepairMark() { FTable->EndRepair(); }
  TRepairMark(const TRepairMark&) = delete;
  TRepairMark& operator=(const TRepairMark&) = delete;

 private:
  TORVBaseTable* FTable;
};

}  // namespace

TORVBaseTable* TORVLocalDatabaseManager::FindTableToMaintain(const char16_t* Format, const TORVString& TableName) {
  TORVBaseTable* Table =
      FCatalog->FindTable(FCatalog->GetDefaultSchema(), TableName, FSessionManager->GetCurrentUser(), true, false);
  FSessionManager->CheckPrivilege(FDatabase, PrivilegeMaintain, FormatString(Format, {Table->GetName()}));
  if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
  return Table;
}

bool TORVLocalDatabaseManager::CheckTableFiles(const char16_t* Format, const TORVString& TableName, bool Repair,
                                               bool StructureOnly) {
  const TORVString Text = FormatString(Format, {TableName});
  CheckOpened(Text);
  if (Repair) CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  // A repair writes around the commit journal.
  if (Repair) SettleJournal();
  ClearCachedManagers(true);
  TORVObjectReadScope Read(*FCatalogManager);
  TORVBaseTable* Table = FindTableToMaintain(Format, TableName);
  std::unique_ptr<TRepairMark> Mark;
  if (Repair) Mark = std::make_unique<TRepairMark>(Table);
  auto* Manager = static_cast<TORVTableManager*>(FTableManagers->Open(Table, Repair ? ltExclusive : ltShared));
  bool FoundErrors = false;
  bool Open = true;
  FSessionManager->VerifyStatus(stStarted, Table, TORVString());
  try {
    // The change check reads what other sessions wrote since the manager
    // last looked, and leaves the table read-locked for the verification.
    Manager->CheckForChanges(false);
    const bool Completed = Manager->Verify(FoundErrors, Repair, StructureOnly);
    Manager->UnlockObject(ltRead);
    Open = false;
    Manager->Close(false, true, true);
    FSessionManager->VerifyStatus(Completed ? stCompleted : stNotCompleted, Table, TORVString());
  } catch (...) {
    if (Open) {
      Manager->UnlockAfterFailure(ltRead);
      WhileUnwinding([&] { Manager->Close(false, true, true); });
    }
    WhileUnwinding([&] { FSessionManager->VerifyStatus(stNotCompleted, Table, TORVString()); });
    throw;
  }
  return FoundErrors;
}

bool TORVLocalDatabaseManager::VerifyTable(const TORVString& TableName, bool StructureOnly) {
  return CheckTableFiles(u"VERIFY TABLE %s", TableName, false, StructureOnly);
}

bool TORVLocalDatabaseManager::RepairTable(const TORVString& TableName, bool StructureOnly) {
  return CheckTableFiles(u"REPAIR TABLE %s", TableName, true, StructureOnly);
}

void TORVLocalDatabaseManager::ExchangeOptimizedFiles(TORVBaseTable* Table, TORVTableManager& Existing,
                                                      TORVTableManager& Copy) {
  TORVTableFileKinds Moved;
  try {
    MoveToBackupCopies(Existing, AllTableFiles, false, Moved);
    Copy.Rename(Table->GetInternalName(), AllTableFiles);
  } catch (...) {
    // Putting a moved file back first deletes what carries the table's
    // name, which is the copy's file when its rename went through.
    RestoreBackupCopies(Existing, Moved);
    Copy.Drop(true);
    throw;
  }
  // A file of a kind the table does not keep stays with the copy's name.
  Copy.Drop(true);
  FCatalog->ResetReferences();
}

void TORVLocalDatabaseManager::OptimizeTable(const TORVString& TableName, const TORVString& IndexName,
                                             bool BackupFiles) {
  const char16_t* Format = u"OPTIMIZE TABLE %s";
  const TORVString Text = FormatString(Format, {TableName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  ClearCachedManagers(true);
  TORVObjectReadScope Read(*FCatalogManager);
  TORVBaseTable* Table = FindTableToMaintain(Format, TableName);
  TORVIndexes& Indexes = Table->GetIndexes();
  const int32_t IndexNumber = IndexName.empty()
                                  ? Indexes.GetIndexNumberForType(itPrimaryKey)
                                  : static_cast<TORVIndex*>(Indexes.FindByName(IndexName, true))->GetPosition();
  // Every table has a primary-key index (the row ID's when no key was
  // declared); a catalog that lost it names no order to copy in.
  if (IndexNumber < 0) Indexes.ObjectNameNotFoundError(SystemPrimaryKeyName);
  FSessionManager->OptimizeStatus(stStarted, Table);

  TORVBaseTable* Copy = nullptr;
  try {
    Copy = CreateMaintenanceTable(Table);
    TExclusiveTable Exclusive(*FTableManagers, Table);
    TORVTableManager* Existing = &Exclusive.Manager();
    // The copy's files go again, and the table's come back, after a crash
    // before the exchange stands.
    TChangeScope Change(*this);
    auto* CopyManager = static_cast<TORVTableManager*>(FTableManagers->Get(Copy, true));
    bool Completed = false;
    bool ExistingOpen = false;
    bool CopyOpen = false;
    try {
      Existing->Open(false);
      ExistingOpen = true;
      CopyManager->Open(false);
      CopyOpen = true;
      Completed = Existing->Optimize(*CopyManager, IndexNumber);
      CopyOpen = false;
      CopyManager->Close(false, false, true);
      ExistingOpen = false;
      Existing->Close(false, false, false);
    } catch (...) {
      if (CopyOpen) WhileUnwinding([&] { CopyManager->Close(true, false, true); });
      if (ExistingOpen) WhileUnwinding([&] { Existing->Close(false, false, false); });
      WhileUnwinding([&] { CopyManager->Drop(true); });
      throw;
    }
    ClearCachedManagers(true);
    if (Completed) {
      ExchangeOptimizedFiles(Table, *Existing, *CopyManager);
    } else {
      FCatalog->ResetReferences();
      CopyManager->Drop(true);
    }
    Change.Commit();
    // The earlier files are dropped only once the exchange stands: an undo
    // puts back every file or none.
    if (Completed && !BackupFiles) Existing->DropBackupCopy(AllTableFiles);
    Exclusive.Release();
    Table->SetMaintaining(false);
    RemoveTemporaryTable(Copy);
    FSessionManager->OptimizeStatus(Completed ? stCompleted : stNotCompleted, Table);
  } catch (...) {
    Table->SetMaintaining(false);
    if (Copy != nullptr) WhileUnwinding([&] { RemoveTemporaryTable(Copy); });
    WhileUnwinding([&] { FSessionManager->OptimizeStatus(stNotCompleted, Table); });
    throw;
  }
}

}  // namespace orv
