// CREATE, ALTER, DROP, RENAME and EMPTY TABLE on a local database.
//
// Design notes:
// 1. Every change that touches a stored table runs under the catalog's
//    update lock and ends in exactly one catalog write (EndUpdate) or one
//    re-read (CancelUpdate), so that the catalog file never holds half a
//    statement. Temporary tables live in this manager's catalog only and
//    never start an update.
// 2. Files change so that a failed catalog write can be undone: DROP moves
//    the files to their backup-copy names and RENAME gives them the new
//    name before the write; the copies go only after the write succeeded,
//    and a failed write moves the files back. The catalog and the files
//    therefore never disagree about which table exists under which name.
// 3. ALTER works on a maintenance copy among the temporary tables. Rebuilt
//    files of the copy take the table's place only after every stage
//    succeeded; the table's own files first move to their backup-copy
//    names, and any failure after that moves them back.
// 4. A new table's files are made when it is first opened; CREATE only
//    moves aside stale files that carry the table's name.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/orverrors.h"
#include "catalog/orvalterstate.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvdatetime.h"
#include "core/orvopstatus.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalexclusivetable.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

bool ListedTemporary(TORVTemporaryTables& Tables, const TORVBaseTable* Table) {
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index)
    if (Tables.GetTable(Index) == Table) return true;
  return false;
}

bool IsTemporary(const TORVBaseTable* Table) { return Table->GetTemporary() || Table->GetTemporaryForSession(); }

// Which of the table's four files an alteration rebuilt.
TORVTableFileKinds RebuiltFiles(const TORVAlterStates& State) {
  TORVTableFileKinds Files;
  const bool All = State.Contains(asRebuildAll);
  if (All || State.Contains(asRebuildRows)) Files += {tfRows, tfBlobs};
  if (All || State.Contains(asRebuildIndexes)) Files.Include(tfIndexes);
  if (All || State.Contains(asRebuildUpdates)) Files.Include(tfUpdates);
  return Files;
}

bool CheckConstraintAddedOrAltered(const TORVAlterStates& State) {
  return State.Contains(asConstraintsAltered) &&
         (State.Contains(asCheckConstraintAdded) || State.Contains(asCheckConstraintAltered));
}

// The stages of a rebuild in their order; False when one of them was
// stopped through progress.
bool RunRebuild(TORVTableManager& Existing, TORVTableManager& Copy, TORVBaseTable* NewTable) {
  const TORVAlterStates& State = NewTable->GetAlterStates();
  if (State.Contains(asRebuildAll)) return Existing.Alter(Copy);
  bool Result = true;
  if (State.Contains(asRebuildRows)) {
    Result = Existing.AlterRows(Copy);
  } else {
    // A check constraint added or altered is verified against the stored
    // rows whatever else the statement drops.
    if (CheckConstraintAddedOrAltered(State)) Result = Existing.AlterCheckConstraints(NewTable);
    if (Result && State.Contains(asIdentityColumnsAltered)) Result = Existing.AlterIdentityColumns(NewTable);
  }
  if (Result && State.Contains(asRebuildIndexes)) {
    if (State.Contains(asRebuildAllIndexes) || State.Contains(asIndexesAltered) || State.Contains(asIndexesDropped))
      Result = Existing.AlterIndexes(Copy);
    if (Result && State.Contains(asConstraintsAltered) &&
        (State.Contains(asKeyConstraintAdded) || State.Contains(asKeyConstraintAltered) ||
         State.Contains(asKeyConstraintDropped)))
      Result = Existing.AlterConstraints(Copy);
  }
  if (Result && State.Contains(asRebuildUpdates)) Result = Existing.AlterPublishedUpdates(Copy);
  return Result;
}

}  // namespace

TORVBaseTable* TORVLocalDatabaseManager::FindTableForDDL(const TORVString& TableName) {
  if (TORVBaseTable* Temporary = FindTemporaryTable(TableName)) return Temporary;
  return FCatalog->FindTable(FCatalog->GetDefaultSchema(), TableName, FSessionManager->GetCurrentUser(), true, false);
}

std::vector<TORVString> TORVLocalDatabaseManager::TableFileExtensions() {
  const TORVEngineManagerSettings& Settings = FSessionManager->GetSettings();
  return {Settings.GetRowExtension(), Settings.GetIndexExtension(), Settings.GetBlobExtension(),
          Settings.GetPublishExtension()};
}

void TORVLocalDatabaseManager::LogAlteration(const char16_t* Format, TORVBaseTable* Table) {
  FSessionManager->LogMessage(
      FormatString(Format, {Table->GetTypeName(), Table->GetName(), TimeStampToSQLStr(CurrentTimeStamp(false), true)}));
}

void TORVLocalDatabaseManager::MoveToBackupCopies(TORVTableManager& Manager, const TORVTableFileKinds& Kinds,
                                                  bool ForceAll, TORVTableFileKinds& Moved) {
  // One file at a time, so that a failure knows which files moved: putting
  // back a file that never moved would delete it.
  for (const TORVTableFileKind Kind : {tfRows, tfIndexes, tfBlobs, tfUpdates}) {
    if (!Kinds.Contains(Kind)) continue;
    Manager.CreateBackupCopy(true, {Kind}, ForceAll);
    Moved.Include(Kind);
  }
}

void TORVLocalDatabaseManager::RestoreBackupCopies(TORVTableManager& Manager, const TORVTableFileKinds& Moved) {
  for (const TORVTableFileKind Kind : {tfRows, tfIndexes, tfBlobs, tfUpdates}) {
    if (!Moved.Contains(Kind)) continue;
    WhileUnwinding([&] { Manager.RestoreBackupCopy(true, {Kind}); });
  }
}

// ---------------------------------------------------------------------------
// CREATE TABLE

TORVBaseTable* TORVLocalDatabaseManager::BeginCreateTable(const TORVString& NewTableName) {
  return static_cast<TORVBaseTable*>(BeginCreateSchemaObject(FormatString(u"CREATE TABLE %s", {NewTableName}),
                                                             FCatalog->GetDefaultSchema()->GetBaseTables(),
                                                             NewTableName, [this](TORVPrivilegedSchemaObject* Object) {
                                                               static_cast<TORVVirtualTable*>(Object)->SetLockSlot(
                                                                   FCatalog->GetNewVirtualTableLockSlot());
                                                             }));
}

void TORVLocalDatabaseManager::EndCreateTable(TORVBaseTable* NewTable) {
  FCatalog->GetDefaultSchema()->GetBaseTables().Add(NewTable);
  NewTable->SetCheckSum();
  // Files an earlier table of this name left behind would be taken for
  // this table's: they stay as backup copies, and the table starts empty.
  auto* Manager = static_cast<TORVTableManager*>(FTableManagers->Get(NewTable, true));
  TChangeScope Change(*this);
  Manager->CreateBackupCopy(true, AllTableFiles, true);
  Manager->Drop(true);
  FCatalogManager->EndUpdate();
  try {
    Change.Commit();
  } catch (...) {
    // The change does not stand: the files and the stored catalog are put
    // back now, and the table leaves the catalog in memory unread, for the
    // cancel to free (a catalog read again would free it under the caller).
    Change.Cancel();
    WhileUnwinding([&] { FCatalog->GetDefaultSchema()->GetBaseTables().Remove(NewTable); });
    throw;
  }
  FLastCreatedTable = NewTable;
  FSessionManager->CreateStatus(stCompleted, NewTable);
}

void TORVLocalDatabaseManager::CancelCreateTable(TORVBaseTable* NewTable) {
  FLastCreatedTable = nullptr;
  TORVFirstFailure Steps;
  if (NewTable != nullptr) {
    Steps.Run([&] { FSessionManager->CreateStatus(stNotCompleted, NewTable); });
    TORVBaseTables& Tables = FCatalog->GetDefaultSchema()->GetBaseTables();
    const int32_t Position = NewTable->GetPosition();
    const bool Listed = Position >= 0 && Position < Tables.GetCount() && Tables.GetTable(Position) == NewTable;
    // A listed table goes with the catalog's re-read; its manager would
    // outlive it.
    Steps.Run([&] { FTableManagers->Remove(NewTable); });
    if (!Listed) delete NewTable;
  }
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// ---------------------------------------------------------------------------
// ALTER TABLE

TORVBaseTable* TORVLocalDatabaseManager::BeginAlterTable(const TORVString& ExistingTableName) {
  const TORVString Text = FormatString(u"ALTER TABLE %s", {ExistingTableName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  FCatalogManager->BeginUpdate();
  TORVBaseTable* Table = nullptr;
  try {
    Table = FindTableForDDL(ExistingTableName);
    FSessionManager->AlterStatus(stStarted, Table, TORVString());
    if (!Table->GetTemporaryForSession()) {
      CheckNotInTransaction(Text);
      FSessionManager->CheckPrivilege(FDatabase, PrivilegeAlter, Text);
    }
    Table->CheckSystemObject();
  } catch (...) {
    WhileUnwinding([&] { CancelAlterTable(Table, nullptr); });
    throw;
  }
  return Table;
}

TORVBaseTable* TORVLocalDatabaseManager::CreateMaintenanceTable(TORVBaseTable* ExistingTable) {
  TORVTemporaryTables& Tables = FCatalog->GetDefaultSchema()->GetTemporaryTables();
  std::unique_ptr<TORVBaseTable> Copy(
      static_cast<TORVBaseTable*>(Tables.GetNewObject(FSessionManager->GetCurrentUser())));
  Copy->SetMaintenance(true);
  Copy->Assign(ExistingTable, true);
  Copy->SetTemporaryForSession(true);
  Copy->SetTemporaryMaintenance(ExistingTable->GetTemporaryForSession());
  Copy->AssignCheckSum(ExistingTable->GetCheckSum());
  TORVEnvironment& Env = Environment();
  Copy->SetInternalName(Tables.GetUniqueInternalName(
      Env.GetComputerName() + IntToString(Env.GetProcessID()) + IntToString(Env.GetThreadID()) +
      IntToString(static_cast<int64_t>(Env.GetTickCount())) + FDatabase->GetName()));
  TORVColumns& Columns = Copy->GetColumns();
  for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
    Columns.GetColumn(Position)->SetOldPosition(Position);
    Columns.GetColumn(Position)->SetAlterRestartIdentity(false);
  }
  // A session table and its copy share one list, where each ID is one
  // object's: that copy gets an ID of its own.
  if (IsTemporary(ExistingTable)) Copy->SetID(0);
  Tables.Add(Copy.get());
  // A copy of a stored table keeps its files beside the table's, so that
  // they take the table's place by a rename; a session table's copy keeps
  // them with the temporary files.
  Copy->SetTemporary(false);
  Copy->SetTemporaryForSession(true);
  ExistingTable->SetMaintaining(true);
  return Copy.release();
}

bool TORVLocalDatabaseManager::ExchangeAlteredFiles(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable,
                                                    TORVTableManager& Existing, TORVTableManager& Copy) {
  const TORVTableFileKinds Files = RebuiltFiles(NewTable->GetAlterStates());
  if (Files.Empty()) {
    Copy.Drop(true);
    return false;
  }
  TORVTableFileKinds Moved;
  try {
    MoveToBackupCopies(Existing, Files, false, Moved);
    Copy.Rename(ExistingTable->GetInternalName(), Files);
    Copy.Drop(true);
  } catch (...) {
    RestoreBackupCopies(Existing, Moved);
    throw;
  }
  return true;
}

bool TORVLocalDatabaseManager::RebuildAlteredTable(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable,
                                                   TORVTableManager& Existing, bool& Exchanged) {
  auto* Copy = static_cast<TORVTableManager*>(FTableManagers->Get(NewTable, true));
  bool Result = false;
  {
    bool ExistingOpen = false;
    bool CopyOpen = false;
    try {
      Existing.Open(false);
      ExistingOpen = true;
      Copy->LockObject(ltExclusive);
      Copy->Open(false);
      CopyOpen = true;
      Result = RunRebuild(Existing, *Copy, NewTable);
      CopyOpen = false;
      Copy->Close(false, false, true);
      ExistingOpen = false;
      Existing.Close(false, false, false);
    } catch (...) {
      if (CopyOpen) WhileUnwinding([&] { Copy->Close(true, false, true); });
      if (ExistingOpen) WhileUnwinding([&] { Existing.Close(false, false, false); });
      WhileUnwinding([&] { Copy->Drop(true); });
      WhileUnwinding([&] { FTableManagers->Remove(NewTable); });
      throw;
    }
  }
  ClearCachedManagers(true);
  try {
    if (Result)
      Exchanged = ExchangeAlteredFiles(ExistingTable, NewTable, Existing, *Copy);
    else
      Copy->Drop(true);
  } catch (...) {
    WhileUnwinding([&] { FTableManagers->Remove(NewTable); });
    throw;
  }
  FTableManagers->Remove(NewTable);
  return Result;
}

bool TORVLocalDatabaseManager::CheckAlteredRows(TORVBaseTable* NewTable, TORVTableManager& Existing) {
  const TORVAlterStates& State = NewTable->GetAlterStates();
  bool Result = true;
  Existing.Open(false);
  try {
    if (CheckConstraintAddedOrAltered(State)) Result = Existing.AlterCheckConstraints(NewTable);
    if (Result && State.Contains(asIdentityColumnsAltered)) Result = Existing.AlterIdentityColumns(NewTable);
  } catch (...) {
    WhileUnwinding([&] { Existing.Close(false, false, false); });
    throw;
  }
  Existing.Close(false, false, false);
  ClearCachedManagers(true);
  return Result;
}

void TORVLocalDatabaseManager::TakeAlteredDefinition(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable) {
  NewTable->SetCheckSum();
  const uint32_t NewCheckSum = NewTable->GetCheckSum();
  const int32_t Position = ExistingTable->GetPosition();
  const int32_t ID = ExistingTable->GetID();
  const TORVString Name = ExistingTable->GetName();
  NewTable->ResetConstraintTables();
  NewTable->Decompile();
  ExistingTable->Assign(NewTable, true);
  ExistingTable->AssignCheckSum(NewCheckSum);
  // Assign took the copy's place in its list, which a session table shares.
  ExistingTable->SetPosition(Position);
  ExistingTable->SetID(ID);
  ExistingTable->SetName(Name);
  TORVBaseTable* Copy = NewTable;
  RemoveTemporaryTable(Copy);
  ExistingTable->SetMaintaining(false);
  ExistingTable->ResetConstraintTables();
  ExistingTable->Decompile();
  ExistingTable->Compile();
  ExistingTable->Validate();
  ExistingTable->DecompileDependentViews();
}

void TORVLocalDatabaseManager::WriteTableCheckSum(TORVBaseTable* Table, TORVTableManager& Manager, uint32_t CheckSum,
                                                  const TORVTableFileKinds& Kept, TORVTableFileKinds& Copied) {
  // The files still carry another checksum than the catalog's: opening
  // them must not refuse them for it.
  Table->StartUpdatingCheckSum();
  const TORVScopeExit End([Table] { Table->EndUpdatingCheckSum(); });
  Manager.Open(false);
  try {
    // A header write that fails half-way leaves a file only a repair
    // opens: each file not already kept under its backup-copy name is
    // copied there first, one at a time, so that a failure puts back whole
    // files.
    for (const TORVTableFileKind Kind : {tfRows, tfIndexes, tfBlobs, tfUpdates}) {
      if (Kept.Contains(Kind)) continue;
      Manager.DropBackupCopy({Kind});
      try {
        Manager.CreateBackupCopy(false, {Kind}, false);
      } catch (...) {
        Manager.DropBackupCopy({Kind});
        throw;
      }
      Copied.Include(Kind);
    }
    Manager.AssignTableCheckSum(CheckSum);
  } catch (...) {
    WhileUnwinding([&] { Manager.Close(true, false, false); });
    throw;
  }
  Manager.Close(false, false, false);
}

void TORVLocalDatabaseManager::EndAlterTable(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable) {
  NewTable->Validate();
  LogAlteration(u"Alteration of the %s %s started at %s", ExistingTable);
  const TORVScopeExit Ended([this, ExistingTable] {
    WhileUnwinding([&] { LogAlteration(u"Alteration of the %s %s ended at %s", ExistingTable); });
  });

  TExclusiveTable Lock(*FTableManagers, ExistingTable);
  TORVTableManager& Existing = Lock.Manager();
  // Every file the alteration moves, copies or replaces, the catalog's
  // included, comes back as it was after a crash before the change stands.
  TChangeScope Change(*this);
  const TORVAlterStates State = NewTable->GetAlterStates();
  const TORVTableFileKinds Files = RebuiltFiles(State);
  bool Result = true;
  bool Exchanged = false;
  if (State.Contains(asRebuild)) {
    Result = RebuildAlteredTable(ExistingTable, NewTable, Existing, Exchanged);
  } else if (State.Contains(asColumnsAltered) || State.Contains(asIdentityColumnsAltered) ||
             (State.Contains(asConstraintsAltered) &&
              (State.Contains(asCheckConstraintAdded) || State.Contains(asCheckConstraintAltered) ||
               State.Contains(asCheckConstraintDropped)))) {
    Result = CheckAlteredRows(NewTable, Existing);
  }
  if (!Result) {
    Lock.Release();
    CancelAlterTable(ExistingTable, NewTable);
    return;
  }

  // The table's earlier files stay under their backup-copy names until the
  // new definition is stored, and are put back when it cannot be, so that
  // the table and the catalog keep matching.
  const bool KeepBackups = NewTable->GetAlterBackupFiles();
  const uint32_t OldCheckSum = ExistingTable->GetCheckSum();
  TORVTableFileKinds Moved;
  if (Exchanged) Moved = Files;
  TORVTableFileKinds Copied;
  bool Written = false;
  try {
    TakeAlteredDefinition(ExistingTable, NewTable);
    FCatalogManager->EndUpdate();
    Written = true;
    if (ExistingTable->GetCheckSum() != OldCheckSum) {
      // A definition change that rebuilt nothing leaves files that still
      // carry the old checksum.
      WriteTableCheckSum(ExistingTable, Existing, ExistingTable->GetCheckSum(), Moved, Copied);
    }
    Change.Commit();
  } catch (...) {
    RestoreBackupCopies(Existing, Moved + Copied);
    if (Written) {
      WhileUnwinding([this] {
        FCatalogManager->RestoreBackupCopy();
        FCatalogManager->DropBackupCopy();
      });
    }
    // The stored catalog is the earlier one again; so must be the one in
    // memory, which no cancel re-reads once the update has ended.
    if (Written) {
      WhileUnwinding([this] {
        FCatalogManager->BeginUpdate();
        FCatalog->SetModified(true);
        FCatalogManager->CancelUpdate();
      });
    }
    throw;
  }
  Existing.DropBackupCopy(Copied);
  if (Exchanged) {
    if (KeepBackups)
      Existing.DropBackupCopy(AllTableFiles - Files);
    else
      Existing.DropBackupCopy(AllTableFiles);
  }
  Lock.Release();
  FSessionManager->AlterStatus(stCompleted, ExistingTable, TORVString());
}

void TORVLocalDatabaseManager::CancelAlterTable(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable) {
  TORVFirstFailure Steps;
  if (ExistingTable != nullptr) {
    Steps.Run([&] { FSessionManager->AlterStatus(stNotCompleted, ExistingTable, TORVString()); });
    ExistingTable->SetMaintaining(false);
  }
  // The copy may already be gone: a failure after the table took its
  // definition cancels too.
  if (NewTable != nullptr && ListedTemporary(FCatalog->GetDefaultSchema()->GetTemporaryTables(), NewTable)) {
    TORVBaseTable* Copy = NewTable;
    Steps.Run([&] { RemoveTemporaryTable(Copy); });
  }
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// ---------------------------------------------------------------------------
// DROP TABLE

TORVBaseTable* TORVLocalDatabaseManager::ChangeTable(const TORVString& Text, const TORVString& TableName,
                                                     const TTableStatus& Status,
                                                     const std::function<void(TORVBaseTable*, bool&)>& Change) {
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  FCatalogManager->BeginUpdate();
  bool Updating = true;
  try {
    TORVBaseTable* Table = FindTableForDDL(TableName);
    if (IsTemporary(Table)) {
      // Nothing of a temporary table is stored.
      Updating = false;
      FCatalogManager->CancelUpdate();
    }
    Status(stStarted, Table);
    try {
      Change(Table, Updating);
    } catch (...) {
      WhileUnwinding([&] { Status(stNotCompleted, Table); });
      throw;
    }
    Status(stCompleted, Table);
    return Table;
  } catch (...) {
    if (Updating) WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

void TORVLocalDatabaseManager::DropTable(const TORVString& TableName) {
  const TORVString Text = FormatString(u"DROP TABLE %s", {TableName});
  delete ChangeTable(
      Text, TableName,
      [this](TORVOperationStatus State, TORVBaseTable* Table) { FSessionManager->DropStatus(State, Table); },
      [&](TORVBaseTable* Table, bool& Updating) { DropFoundTable(Table, Text, Updating); });
}

void TORVLocalDatabaseManager::DropFoundTable(TORVBaseTable* Table, const TORVString& Text, bool& Updating) {
  if (Table == FLastCreatedTable) FLastCreatedTable = nullptr;
  const bool SessionTemporary = Table->GetTemporaryForSession();
  if (!SessionTemporary) {
    CheckNotInTransaction(Text);
    FSessionManager->CheckPrivilege(FDatabase, PrivilegeDrop, Text);
  }
  if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
  Table->CheckDependencies(u"dropped");
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  {
    TExclusiveTable Lock(*FTableManagers, Table);
    TORVTableManager& Manager = Lock.Manager();
    if (IsTemporary(Table)) {
      Manager.Drop(true);
      if (SessionTemporary) Manager.DropBackupCopy(AllTableFiles);
      Table->RemoveSourceConstraints();
      Schema->GetTemporaryTables().Remove(Table);
      if (SessionTemporary) InformationTableChanged(u"TemporaryTables");
    } else {
      // The files wait under their backup-copy names until the catalog no
      // longer lists the table.
      TORVBaseTables& Tables = Schema->GetBaseTables();
      const int32_t Position = Table->GetPosition();
      TORVTableFileKinds Moved;
      bool Removed = false;
      TChangeScope Change(*this);
      try {
        MoveToBackupCopies(Manager, AllTableFiles, true, Moved);
        Table->RemoveSourceConstraints();
        Tables.Remove(Table);
        Removed = true;
        FCatalogManager->EndUpdate();
        Updating = false;
        Change.Commit();
      } catch (...) {
        if (Removed) {
          WhileUnwinding([&] {
            Tables.Insert(Position, Table);
            Table->SetRemoved(false);
          });
        }
        RestoreBackupCopies(Manager, Moved);
        throw;
      }
      Manager.DropBackupCopy(AllTableFiles);
    }
    Lock.Release();
  }
  FTableManagers->Remove(Table);
}

// ---------------------------------------------------------------------------
// RENAME TABLE

void TORVLocalDatabaseManager::RenameTable(const TORVString& ExistingTableName, const TORVString& NewTableName) {
  const TORVString Text = FormatString(u"RENAME TABLE %s TO %s", {ExistingTableName, NewTableName});
  ChangeTable(
      Text, ExistingTableName,
      [this](TORVOperationStatus State, TORVBaseTable* Table) { FSessionManager->RenameStatus(State, Table); },
      [&](TORVBaseTable* Table, bool& Updating) { RenameFoundTable(Table, NewTableName, Text, Updating); });
}

void TORVLocalDatabaseManager::RenameFoundTable(TORVBaseTable* Table, const TORVString& NewTableName,
                                                const TORVString& Text, bool& Updating) {
  const bool SessionTemporary = Table->GetTemporaryForSession();
  // A temporary table renamed in place may free a number the next result
  // table's name would take, which the list's stamp does not show.
  FTemporaryNameHint.Stamp = 0;
  if (!SessionTemporary) {
    CheckNotInTransaction(Text);
    FSessionManager->CheckPrivilege(FDatabase, PrivilegeAlter, Text);
  }
  if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  if (IsTemporary(Table))
    Schema->GetTemporaryTables().CheckRenameInNameSpace(Table, NewTableName);
  else
    Schema->GetBaseTables().CheckRenameInNameSpace(Table, NewTableName);

  TExclusiveTable Lock(*FTableManagers, Table);
  const TORVString OldName = Table->GetName();
  const TORVString OldInternalName = Table->GetInternalName();
  // A session-temporary table's files carry its internal name, which
  // stays.
  std::vector<std::pair<TORVString, TORVString>> Moved;
  auto MoveBack = [&] {
    for (auto It = Moved.rbegin(); It != Moved.rend(); ++It)
      WhileUnwinding([&] { FFileManager->RenameFile(It->second, It->first); });
  };
  TChangeScope Change(*this);
  try {
    if (!SessionTemporary) {
      for (const TORVString& Extension : TableFileExtensions()) {
        const TORVString From = GetFullFileName(OldInternalName + Extension);
        const TORVString To = GetFullFileName(NewTableName + Extension);
        if (!FFileManager->FileExists(From, TORVFileOptions())) continue;
        if (FChangeRecord) FChangeRecord->Keep(From, To, true);
        FFileManager->RenameFile(From, To);
        Moved.emplace_back(From, To);
      }
    }
    Table->AlterDependencies(NewTableName);
    Table->SetName(NewTableName);
    if (!SessionTemporary) Table->SetInternalName(NewTableName);
    if (Updating) {
      FCatalogManager->EndUpdate();
      Updating = false;
    }
    Change.Commit();
  } catch (...) {
    MoveBack();
    if (!Updating) {
      // Nothing re-reads a temporary table's name.
      WhileUnwinding([&] {
        Table->SetName(OldName);
        Table->SetInternalName(OldInternalName);
      });
    }
    throw;
  }
  Lock.Release();
  // The manager knows its files by the old name. A session table's files
  // kept theirs, and its manager stays: freeing it would drop them. No
  // catalog write marks the information table that lists it.
  if (SessionTemporary) {
    InformationTableChanged(u"TemporaryTables");
    return;
  }
  if (TORVSchemaObjectManager* Manager = FTableManagers->Get(Table, false); Manager != nullptr &&
                                                                             Manager->GetUseCount() == 0)
    FTableManagers->Remove(Table);
}

// ---------------------------------------------------------------------------
// EMPTY TABLE

void TORVLocalDatabaseManager::EmptyTable(const TORVString& ExistingTableName, bool IgnoreConstraints) {
  const TORVString Text = FormatString(u"EMPTY TABLE %s", {ExistingTableName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  TORVBaseTable* Table = FindTableForDDL(ExistingTableName);
  FSessionManager->EmptyStatus(stStarted, Table);
  try {
    if (!Table->GetTemporaryForSession()) {
      CheckNotInTransaction(Text);
      const TORVString Checked = FormatString(u"EMPTY TABLE %s", {Table->GetName()});
      if (IgnoreConstraints)
        FSessionManager->CheckAdministrator(Checked);
      else
        FSessionManager->CheckPrivilege(Table, PrivilegeDelete, Checked);
    }
    if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
    auto* Manager = static_cast<TORVTableManager*>(FTableManagers->Open(Table, ltShared));
    bool Emptied = false;
    try {
      Emptied = Manager->Empty(IgnoreConstraints);
    } catch (...) {
      WhileUnwinding([&] { Manager->Close(false, true, true); });
      throw;
    }
    Manager->Close(false, true, true);
    FSessionManager->EmptyStatus(Emptied ? stCompleted : stNotCompleted, Table);
  } catch (...) {
    WhileUnwinding([&] { FSessionManager->EmptyStatus(stNotCompleted, Table); });
    throw;
  }
}

}  // namespace orv
