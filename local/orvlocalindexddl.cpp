// CREATE, ALTER, DROP and RENAME INDEX on a local database.
//
// Design notes:
// 1. An index of a base table lives in the table's index file, and every
//    file header carries the table's checksum, which the index list is part
//    of. A change therefore rebuilds the index file under the table's
//    exclusive lock, with the index file's backup copy to fall back on, and
//    copies the other files before their headers are written again.
// 2. The files are written before the catalog: while the lock is held no
//    one opens them, and a failed catalog write then puts every file back
//    from its copy, so that the catalog and the files keep matching.
//    Writing the catalog first would leave, after a failed file write, a
//    stored catalog that no longer matches the restored files.
// 3. Nothing of a temporary table is stored: its catalog update is
//    cancelled at once, and what the statement changed in memory is taken
//    back by hand when it fails.
// 4. An index of a view is only a description: it changes the catalog
//    alone.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/orverrors.h"
#include "catalog/orvalterstate.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvindexes.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvliteral.h"
#include "core/orvopstatus.h"
#include "eval/orvtablemgr.h"
#include "storage/orvindexmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

bool IsTemporaryParent(const TORVVirtualTable* Table) {
  return Table->GetTemporary() || Table->GetTemporaryForSession();
}

TORVBaseTable* AsBaseTable(TORVVirtualTable* Table) { return dynamic_cast<TORVBaseTable*>(Table); }

// Index takes From's definition. From may belong to no list, where its key
// size counts nothing: the size is worked out again among the table's
// columns, since the index file's keys are laid out by it.
void TakeDefinition(TORVIndex* Index, TORVIndex* From) {
  Index->Assign(From, false);
  Index->GetIndexColumns()->SetupKeyInformation();
}

bool ListedIndex(TORVIndexes& Indexes, TORVIndex* Index) {
  const int32_t Position = Index->GetPosition();
  return Position >= 0 && Position < Indexes.GetCount() && Indexes.GetIndex(Position) == Index;
}

}  // namespace

TORVVirtualTable* TORVLocalDatabaseManager::FindIndexParent(const TORVString& TableName) {
  if (TORVBaseTable* Temporary = FindTemporaryTable(TableName)) return Temporary;
  return FCatalog->FindVirtualTable(FCatalog->GetDefaultSchema(), TableName, FSessionManager->GetCurrentUser(), true,
                                    false);
}

void TORVLocalDatabaseManager::StoreIndexChange(TORVBaseTable* Table, TORVTableManager& Manager, bool BackupFile,
                                                TChangeScope& Change) {
  // Rows, large objects and published updates; the index file's copy is
  // the manager's own.
  TORVTableFileKinds Copied;
  const uint32_t OldCheckSum = Table->GetCheckSum();
  Table->SetCheckSum();
  try {
    for (const TORVTableFileKind Kind : {tfRows, tfBlobs, tfUpdates}) {
      Manager.DropBackupCopy({Kind});
      Manager.CreateBackupCopy(false, {Kind}, false);
      Copied.Include(Kind);
    }
    Manager.SetModified();
    Manager.Write(true);
    FCatalogManager->EndUpdate();
    Change.Commit();
  } catch (...) {
    WhileUnwinding([&] { Manager.RestoreBackupCopy(false, Copied + TORVTableFileKinds{tfIndexes}); });
    WhileUnwinding([&] { Manager.DropBackupCopy(Copied + TORVTableFileKinds{tfIndexes}); });
    Manager.ClearModified();
    // A stored table's checksum comes back with the catalog's re-read; a
    // temporary one's only here.
    Table->AssignCheckSum(OldCheckSum);
    throw;
  }
  Manager.DropBackupCopy(Copied);
  if (!BackupFile) WhileUnwinding([&] { Manager.DropIndexBackupCopy(); });
}

// ---------------------------------------------------------------------------
// CREATE INDEX

TORVIndex* TORVLocalDatabaseManager::BeginCreateIndex(const TORVString& TableName, TORVVirtualTable*& ExistingTable,
                                                      const TORVString& NewIndexName) {
  const TORVString Text = FormatString(u"CREATE INDEX %s ON %s", {NewIndexName, TableName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  FCatalogManager->BeginUpdate();
  ExistingTable = nullptr;
  try {
    TORVVirtualTable* Table = FindIndexParent(TableName);
    if (IsTemporaryParent(Table)) FCatalogManager->CancelUpdate();
    if (!Table->GetTemporaryForSession()) {
      CheckNotInTransaction(Text);
      FSessionManager->CheckPrivilege(Table, PrivilegeCreate, Text);
    }
    if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
    Table->CheckIndexable();
    TORVIndexes& Indexes = Table->GetIndexes();
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Indexes.GetNewObject()));
    Index->SetName(NewIndexName);
    // A key's index of that name makes room: the name given is the one the
    // statement's author will use.
    if (auto* Same = static_cast<TORVIndex*>(Indexes.FindByName(NewIndexName, false));
        Same != nullptr && Same->GetIndexType() >= itPrimaryKey && Same->GetIndexType() <= itUnique) {
      TORVString Free;
      for (int32_t Number = 1;; ++Number) {
        Free = NewIndexName + IntToString(Number);
        if (Indexes.FindByName(Free, false) == nullptr) break;
      }
      Same->SetName(Free);
    }
    FSessionManager->CreateStatus(stStarted, Index.get());
    ExistingTable = Table;
    return Index.release();
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

void TORVLocalDatabaseManager::EndCreateIndex(TORVVirtualTable* ExistingTable, TORVIndex* NewIndex, bool BackupFile) {
  TORVIndexes& Indexes = ExistingTable->GetIndexes();
  TORVBaseTable* Table = AsBaseTable(ExistingTable);
  if (Table == nullptr) {
    Indexes.Add(NewIndex);
    FCatalogManager->EndUpdate();
    FSessionManager->CreateStatus(stCompleted, NewIndex);
    return;
  }
  bool Built = false;
  {
    TCatalogWriteScope CatalogWrite(*this);
    TORVOpenManagerScope<TORVTableManager> Open(*FTableManagers, Table, ltExclusive);
    TChangeScope Change(*this);
    Indexes.Add(NewIndex);
    Built = Open->CreateIndex(NewIndex->GetPosition(), false);
    if (Built) StoreIndexChange(Table, *Open, BackupFile, Change);
  }
  if (!Built) {
    CancelCreateIndex(ExistingTable, NewIndex);
    return;
  }
  FSessionManager->CreateStatus(stCompleted, NewIndex);
}

void TORVLocalDatabaseManager::CancelCreateIndex(TORVVirtualTable* ExistingTable, TORVIndex* NewIndex) {
  TORVFirstFailure Steps;
  if (NewIndex != nullptr) {
    Steps.Run([&] { FSessionManager->CreateStatus(stNotCompleted, NewIndex); });
    // A temporary table is never read back: its list loses the index here.
    if (ExistingTable != nullptr && ListedIndex(ExistingTable->GetIndexes(), NewIndex))
      ExistingTable->GetIndexes().Remove(NewIndex);
    delete NewIndex;
  }
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// ---------------------------------------------------------------------------
// ALTER INDEX

TORVIndex* TORVLocalDatabaseManager::BeginAlterIndex(const TORVString& TableName, TORVVirtualTable*& ExistingTable,
                                                     const TORVString& ExistingIndexName) {
  const TORVString Text = FormatString(u"ALTER INDEX %s ON %s", {ExistingIndexName, TableName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  FCatalogManager->BeginUpdate();
  ExistingTable = nullptr;
  try {
    TORVBaseTable* Table = FindTableForDDL(TableName);
    if (IsTemporaryParent(Table)) FCatalogManager->CancelUpdate();
    if (!Table->GetTemporaryForSession()) {
      CheckNotInTransaction(Text);
      FSessionManager->CheckPrivilege(Table, PrivilegeAlter, Text);
    }
    auto* Index = static_cast<TORVIndex*>(Table->GetIndexes().FindByName(ExistingIndexName, true));
    FSessionManager->AlterStatus(stStarted, Index, TORVString());
    ExistingTable = Table;
    return Index;
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

void TORVLocalDatabaseManager::EndAlterIndex(TORVVirtualTable* ExistingTable, TORVIndex* ExistingIndex,
                                             TORVIndex* NewIndex, bool BackupFile) {
  // The statement lets go of the new definition here whatever happens, so
  // a failure reports itself.
  std::unique_ptr<TORVIndex> Owned(NewIndex);
  // The statement's builder makes every index it fills a plain one; an
  // index a key constraint owns keeps its kind, or its pages, written for
  // that kind, would be read as another's.
  NewIndex->SetIndexType(ExistingIndex->GetIndexType());
  TORVIndexes& Indexes = ExistingTable->GetIndexes();
  std::unique_ptr<TORVIndex> Earlier(static_cast<TORVIndex*>(Indexes.CreateObject()));
  Earlier->Assign(ExistingIndex, false);
  TORVBaseTable* Table = AsBaseTable(ExistingTable);
  bool Done = true;
  try {
    if (Table == nullptr || !NewIndex->GetAlterStateFlags().Contains(asRebuildIndex)) {
      TakeDefinition(ExistingIndex, NewIndex);
      Owned.reset();
      FCatalogManager->EndUpdate();
    } else {
      TCatalogWriteScope CatalogWrite(*this);
      TORVOpenManagerScope<TORVTableManager> Open(*FTableManagers, Table, ltExclusive);
      TChangeScope Change(*this);
      TORVTableManager& Manager = *Open;
      const int32_t Number = ExistingIndex->GetPosition();
      Manager.BeginAlterIndex(Number);
      try {
        TakeDefinition(ExistingIndex, NewIndex);
        Owned.reset();
        // A cached page keeps the key size of the definition it was read
        // under while its index stays the same object; the emptied index
        // is already written, so nothing of it is lost.
        Manager.IndexManager()->DropCache();
        Done = Manager.EndAlterIndex(Number, false);
      } catch (...) {
        WhileUnwinding([&] { Manager.CancelAlterIndex(Number); });
        throw;
      }
      if (Done) StoreIndexChange(Table, Manager, BackupFile, Change);
    }
  } catch (...) {
    // Nothing reads a temporary table's index back.
    WhileUnwinding([&] { TakeDefinition(ExistingIndex, Earlier.get()); });
    WhileUnwinding([&] { FSessionManager->AlterStatus(stNotCompleted, ExistingIndex, TORVString()); });
    throw;
  }
  if (!Done) {
    TakeDefinition(ExistingIndex, Earlier.get());
    FSessionManager->AlterStatus(stNotCompleted, ExistingIndex, TORVString());
    FCatalogManager->CancelUpdate();
    return;
  }
  FSessionManager->AlterStatus(stCompleted, ExistingIndex, TORVString());
}

void TORVLocalDatabaseManager::CancelAlterIndex(TORVVirtualTable* ExistingTable, TORVIndex* ExistingIndex,
                                                TORVIndex* NewIndex) {
  std::unique_ptr<TORVIndex> Owned(NewIndex);
  TORVFirstFailure Steps;
  if (NewIndex != nullptr && ExistingTable != nullptr && ExistingIndex != nullptr)
    Steps.Run([&] { FSessionManager->AlterStatus(stNotCompleted, ExistingIndex, TORVString()); });
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// ---------------------------------------------------------------------------
// DROP and RENAME INDEX

void TORVLocalDatabaseManager::ChangeIndex(const TORVString& Text, const TORVString& TableName,
                                           const TORVString& IndexName, TORVPrivilegeNumber Privilege,
                                           const TIndexStatus& Status,
                                           const std::function<void(TORVVirtualTable*, TORVIndex*)>& Change) {
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  FCatalogManager->BeginUpdate();
  try {
    TORVVirtualTable* Table = FindIndexParent(TableName);
    if (IsTemporaryParent(Table)) FCatalogManager->CancelUpdate();
    auto* Index = static_cast<TORVIndex*>(Table->GetIndexes().FindByName(IndexName, true));
    Status(stStarted, Index);
    try {
      if (!Table->GetTemporaryForSession()) {
        CheckNotInTransaction(Text);
        FSessionManager->CheckPrivilege(Table, Privilege, Text);
      }
      if (!FSessionManager->SystemUser(nullptr)) Index->CheckSystemObject();
      Change(Table, Index);
    } catch (...) {
      WhileUnwinding([&] { Status(stNotCompleted, Index); });
      throw;
    }
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

void TORVLocalDatabaseManager::DropIndex(const TORVString& TableName, const TORVString& IndexName, bool BackupFile) {
  std::unique_ptr<TORVIndex> Dropped;
  TORVIndex* Refused = nullptr;
  ChangeIndex(
      FormatString(u"DROP INDEX %s FROM %s", {IndexName, TableName}), TableName, IndexName, PrivilegeDrop,
      [this](TORVOperationStatus State, TORVIndex* Index) { FSessionManager->DropStatus(State, Index); },
      [&](TORVVirtualTable* Table, TORVIndex* Index) {
        Index->CheckDependencies(u"dropped");
        TORVIndexes& Indexes = Table->GetIndexes();
        const int32_t Position = Index->GetPosition();
        bool Removed = false;
        try {
          if (TORVBaseTable* Base = AsBaseTable(Table)) {
            TCatalogWriteScope CatalogWrite(*this);
            TORVOpenManagerScope<TORVTableManager> Open(*FTableManagers, Base, ltExclusive);
            TChangeScope Change(*this);
            if (!Open->DropIndex(Position, true)) {
              Refused = Index;
              return;
            }
            Indexes.Remove(Index);
            Removed = true;
            StoreIndexChange(Base, *Open, BackupFile, Change);
          } else {
            Indexes.Remove(Index);
            Removed = true;
            FCatalogManager->EndUpdate();
          }
        } catch (...) {
          if (Removed) {
            WhileUnwinding([&] {
              Indexes.Insert(Position, Index);
              Index->SetRemoved(false);
            });
          }
          throw;
        }
        Dropped.reset(Index);
      });
  if (Refused != nullptr) {
    FSessionManager->DropStatus(stNotCompleted, Refused);
    FCatalogManager->CancelUpdate();
    return;
  }
  FSessionManager->DropStatus(stCompleted, Dropped.get());
}

void TORVLocalDatabaseManager::RenameIndex(const TORVString& TableName, const TORVString& ExistingIndexName,
                                           const TORVString& NewIndexName) {
  TORVIndex* Renamed = nullptr;
  ChangeIndex(
      FormatString(u"RENAME INDEX %s ON %s TO %s", {ExistingIndexName, TableName, NewIndexName}), TableName,
      ExistingIndexName, PrivilegeAlter,
      [this](TORVOperationStatus State, TORVIndex* Index) { FSessionManager->RenameStatus(State, Index); },
      [&](TORVVirtualTable* Table, TORVIndex* Index) {
        Table->GetIndexes().CheckRename(Index, NewIndexName);
        const TORVString OldName = Index->GetName();
        Index->SetName(NewIndexName);
        try {
          if (TORVBaseTable* Base = AsBaseTable(Table)) {
            // The name is part of the checksum every file header carries.
            TCatalogWriteScope CatalogWrite(*this);
            TORVOpenManagerScope<TORVTableManager> Open(*FTableManagers, Base, ltExclusive);
            TChangeScope Change(*this);
            Open->CreateIndexBackupCopy();
            StoreIndexChange(Base, *Open, false, Change);
          } else {
            FCatalogManager->EndUpdate();
          }
        } catch (...) {
          WhileUnwinding([&] { Index->SetName(OldName); });
          throw;
        }
        Renamed = Index;
      });
  FSessionManager->RenameStatus(stCompleted, Renamed);
}

}  // namespace orv
