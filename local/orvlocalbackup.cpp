// BACKUP DATABASE and RESTORE DATABASE: the database's catalog and table
// files into one backup file of a store, and back.
//
// Design notes:
// 1. A backup is written under its name + ".Tmp" and takes its final name
//    by one replacing rename once the final header is on disk, so that an
//    older backup of that name stays whole until the new one is complete,
//    and a failed or cancelled backup leaves no partial file.
// 2. Every size, count and offset a restore reads is checked against the
//    header and the file before it is used; nothing of the database is
//    touched until the whole header has been read and checked, and every
//    table asked for matches its catalog version.
// 3. A table's files are restored one table at a time: they are copied to
//    their ".Old" names (never moved away, so the table never lacks them),
//    every file is marked Writing on disk, and the backup's bytes go in
//    over them, each file dropping its mark once it is whole: until the
//    table's last file is down one of them says so. A table whose restore
//    fails or is cancelled gets its ".Old" files back; tables restored
//    before it keep theirs.
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "base/orverror.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvdatetime.h"
#include "core/orvfilepath.h"
#include "core/orvformat.h"
#include "core/orvstream.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaldbop.h"
#include "local/orvlocalfileheader.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalstoremgr.h"
#include "storage/orvblobfile.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexmgr.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

constexpr char16_t HeaderReadMsg[] = u"Error reading the header from the backup";
const TORVFileOptions BackupWriteOptions{foExclusive, foCreate};
const TORVFileOptions BackupReadOptions{foReadOnly};

// The ".Tmp" file a backup is written to: deleted unless Complete gave it
// the final name.
class TPartialBackup {
 public:
  TPartialBackup(TORVFileManager& Files, TORVString PartialName, TORVString FinalName)
      : FFiles(Files), FPartialName(std::move(PartialName)), FFinalName(std::move(FinalName)) {
    FStream = FFiles.CreateFile(FPartialName, BackupWriteOptions);
    FStream->SetSize(0);
  }
  ~TPartialBackup() { WhileUnwinding([this] { Cancel(); }); }
  TPartialBackup(const TPartialBackup&) = delete;
  TPartialBackup& operator=(const TPartialBackup&) = delete;

  TORVFileStream& Stream() const { return *FStream; }

  // On disk before it takes the final name, so that a crash leaves the
  // older backup or the whole new one; the rename replaces the older one
  // in one step.
  void Complete() {
    FStream->Flush();
    FStream->Sync();
    std::unique_ptr<TORVFileStream> Stream = std::move(FStream);
    Stream->Close();
    FFiles.ReplaceFile(FPartialName, FFinalName);
    FDone = true;
  }
  void Cancel() {
    if (FDone) return;
    FDone = true;
    TORVFirstFailure Steps;
    if (FStream) {
      std::unique_ptr<TORVFileStream> Stream = std::move(FStream);
      Steps.Run([&] { Stream->Close(); });
    }
    Steps.Run([this] {
      if (FFiles.FileExists(FPartialName, {})) FFiles.DeleteFile(FPartialName);
    });
    Steps.Rethrow();
  }

 private:
  TORVFileManager& FFiles;
  TORVString FPartialName;
  TORVString FFinalName;
  std::unique_ptr<TORVFileStream> FStream;
  bool FDone = false;
};

// The table file managers of an open table manager, in the backup's order.
std::vector<TORVTableFileManager*> OpenTableFiles(TORVTableManager& Manager) {
  std::vector<TORVTableFileManager*> Files;
  for (TORVTableFileManager* File :
       {static_cast<TORVTableFileManager*>(Manager.RowsetManager()),
        static_cast<TORVTableFileManager*>(Manager.IndexManager()),
        static_cast<TORVTableFileManager*>(Manager.BlobManager()),
        static_cast<TORVTableFileManager*>(Manager.PublishedUpdatesManager())})
    if (File != nullptr && File->GetFileStream() != nullptr) Files.push_back(File);
  return Files;
}

void WriteHeaderBytes(TORVLocalDatabaseManager& Database, TORVFileStream& Stream, const TORVBytes& Bytes) {
  Stream.SetPosition(0);
  if (Stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size())) != static_cast<int32_t>(Bytes.size()))
    Database.BackupError(u"Error writing the header to the backup");
}

}  // namespace

// ---------------------------------------------------------------------------
// BACKUP DATABASE

bool TORVLocalDatabaseManager::Backup(const TORVString& BackupName, const TORVString& StoreName,
                                      const TORVStringsArray& TablesToBackup, const TORVString& BackupDescription,
                                      int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly,
                                      bool BackupUpdates) {
  const TORVString Text = FormatString(u"BACKUP DATABASE %s", {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(FDatabase, PrivilegeBackup, Text);
  CheckNotInTransaction(Text);
  Open(ltShared);
  bool Result = false;
  bool Locked = false;
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  TORVReferencedTables& Batch = Schema->GetBatchTables();
  try {
    {
      // No session commits to the tables while they are copied.
      TORVReferencedTables& Transaction = Schema->GetTransactionTables();
      {
        TORVObjectReadScope Read(*FCatalogManager);
        ListTables(Transaction, TablesToBackup);
        Transaction.SortByLockSlot();
        Transaction.RemoveDuplicates();
      }
      LockTransactionTables(ltTransaction, -1);
      Locked = true;
    }
    if (!BackupCatalogOnly) SetupBatchTables(TablesToBackup);
    const TORVEngineManagerSettings& Settings = FSessionManager->GetSettings();
    const int32_t CharacterSet = Settings.GetCharacterSet();

    TORVBackupFileHeader Header;
    Header.Signature.Assign(Settings.GetSignatureDigest());
    Header.Description = BackupDescription;
    Header.DatabaseName = FDatabase->GetName();
    Header.DatabasePath = FDatabase->GetSystemObject() ? TORVString() : FDatabase->GetPath();
    Header.Stamp = CurrentTimeStamp(false);
    Header.UserName = FSessionManager->GetCurrentUserName();
    Header.Compression = BackupCompression;
    Header.IncludesCatalog = BackupCatalog;

    TORVLocalStoreScope Store(*FSessionManager, StoreName);
    TPartialBackup File(Store.Files(), Store.FullName(BackupName + TORVLocalStoreManager::PartialFileSuffix),
                        Store.FullName(BackupName + Settings.GetBackupExtension()));
    TORVFileStream& Stream = File.Stream();

    TORVBytes Catalog;
    if (BackupCatalog) {
      FCatalog->SetVersion(EngineCatalogVersion);
      TORVMemoryStream CatalogStream(FCatalogManager->GetCharacterSet());
      {
        TORVObjectReadScope Read(*FCatalogManager);
        const bool Modified = FCatalog->GetModified();
        FCatalog->Save(CatalogStream, false);
        FCatalog->SetModified(Modified);
      }
      Catalog.assign(CatalogStream.GetMemory(), CatalogStream.GetMemory() + CatalogStream.GetSize());
    }
    int64_t TotalSize = 0;
    for (int32_t Index = 0; Index < Batch.GetCount(); ++Index) {
      TORVBaseTable* Table = Batch.GetTable(Index);
      auto* Manager = static_cast<TORVTableManager*>(OpenTableManager(u"", Table->GetName(), false));
      try {
        Table->SetBatchSize(Manager->GetSize(BackupUpdates));
      } catch (...) {
        WhileUnwinding([Manager] { Manager->Close(false, true, true); });
        throw;
      }
      Manager->Close(false, true, true);
      TotalSize += Table->GetBatchSize();
      Header.Tables.push_back({Table->GetName(), Table->GetCheckSum(), 0, Table->GetBatchSize()});
    }
    const TORVBytes Placeholder = WriteBackupFileHeader(Header, Catalog, CharacterSet, true);
    WriteHeaderBytes(*this, Stream, Placeholder);

    bool Completed = true;
    {
      TORVProgressScope Progress(*FSessionManager);
      int64_t CurrentSize = 0;
      for (int32_t Index = 0; Completed && Index < Batch.GetCount(); ++Index) {
        TORVBaseTable* Table = Batch.GetTable(Index);
        Table->SetBatchOperation(true);
        auto* Manager = static_cast<TORVTableManager*>(OpenTableManager(u"", Table->GetName(), false));
        try {
          Table->SetBatchOffset(Stream.GetPosition());
          Header.Tables[static_cast<size_t>(Index)].Offset = Table->GetBatchOffset();
          Completed = Manager->Backup(Stream, TotalSize, CurrentSize, BackupCompression, BackupUpdates);
        } catch (...) {
          WhileUnwinding([Manager] { Manager->Close(false, true, true); });
          throw;
        }
        Manager->Close(false, true, true);
      }
    }
    if (Completed) {
      const TORVBytes Final = WriteBackupFileHeader(Header, Catalog, CharacterSet, false);
      // Both writings cover the same bytes: the table data stays where
      // the placeholder's offsets would have found it.
      if (Final.size() != Placeholder.size()) throw std::logic_error("a backup header changed its length");
      WriteHeaderBytes(*this, Stream, Final);
      File.Complete();
    } else {
      File.Cancel();
    }
    Store.Close();
    Result = Completed;
  } catch (...) {
    WhileUnwinding([this] { ClearBatchTables(); });
    if (Locked) WhileUnwinding([this] { UnlockTransactionTables(ltTransaction); });
    Schema->GetTransactionTables().Clear();
    WhileUnwinding([this] { Close(false); });
    throw;
  }
  TORVFirstFailure Steps;
  Steps.Run([this] { ClearBatchTables(); });
  Steps.Run([this] { UnlockTransactionTables(ltTransaction); });
  Schema->GetTransactionTables().Clear();
  Steps.Run([this] { Close(false); });
  Steps.Rethrow();
  return Result;
}

// ---------------------------------------------------------------------------
// RESTORE DATABASE

bool TORVLocalDatabaseManager::Restore(const TORVString& BackupName, const TORVString& StoreName,
                                       const TORVStringsArray& TablesToRestore, bool RestoreCatalog,
                                       bool RestoreCatalogOnly, bool ResetPublishedTables) {
  const TORVString Text = FormatString(u"RESTORE DATABASE %s", {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(FDatabase, PrivilegeRestore, Text);
  CheckNotInTransaction(Text);
  if (!TablesToRestore.empty() && RestoreCatalog)
    RestoreError(u"Restoration of individual tables is not permitted when also restoring the database catalog");
  Open(ltExclusive);
  bool Result = true;
  TORVReferencedTables& Batch = FCatalog->GetDefaultSchema()->GetBatchTables();
  try {
    // The catalog and every table's files come back as they were after a
    // crash before the restore ends: each restored file's earlier bytes are
    // kept under its backup-copy name, which the undo record names.
    TChangeScope Change(*this);
    const TORVEngineManagerSettings& Settings = FSessionManager->GetSettings();
    TORVLocalStoreScope Store(*FSessionManager, StoreName);
    std::unique_ptr<TORVFileStream> Stream =
        Store.Files().OpenFile(Store.FullName(BackupName + Settings.GetBackupExtension()), BackupReadOptions);
    try {
      TORVBackupFileHeader Header;
      const TORVFileHeaderState State = Header.Read(*Stream, Settings.GetCharacterSet(), Settings);
      if (State == fhForeignSignature) RestoreError(u"Invalid backup header signature");
      if (State != fhComplete) RestoreError(HeaderReadMsg);
      // The table data lies after the header and inside the file; stored
      // data is never shorter than the files it holds.
      const int64_t FileSize = Stream->GetSize();
      const int64_t DataStart = static_cast<int64_t>(sizeof(int32_t)) + Header.CatalogOffset + Header.CatalogSize;
      if (Header.Compression < 0 || Header.Compression > 9) RestoreError(HeaderReadMsg);
      for (const TORVFileHeaderTable& Entry : Header.Tables)
        if (Entry.Offset < DataStart || Entry.Offset > FileSize || Entry.Size < 0 ||
            (Header.Compression == 0 && Entry.Size > FileSize - Entry.Offset))
          RestoreError(HeaderReadMsg);

      ClearCachedManagers(true);
      FTableManagers->CloseAllUnused();
      if (RestoreCatalog) {
        if (!Header.IncludesCatalog)
          RestoreError(u"Cannot restore the catalog, the backup does not contain a catalog");
        TORVMemoryStream Catalog(FCatalogManager->GetCharacterSet());
        Catalog.SetSize(Header.CatalogSize);
        Stream->SetPosition(Header.CatalogOffset);
        if (Stream->Read(Catalog.GetMemory(), Header.CatalogSize) != Header.CatalogSize) RestoreError(HeaderReadMsg);
        FCatalogManager->BeginUpdate();
        try {
          Catalog.SetPosition(0);
          FCatalog->Load(Catalog);
          if (ResetPublishedTables) FCatalog->GetDefaultSchema()->GetBaseTables().ResetPublishIDs();
          FCatalog->Validate();
          FCatalog->SetModified(true);
          FCatalogManager->EndUpdate();
        } catch (...) {
          WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
          throw;
        }
      }
      if (!RestoreCatalogOnly) {
        {
          TORVObjectReadScope Read(*FCatalogManager);
          SetupBatchTables(TablesToRestore);
        }
        int64_t TotalSize = 0;
        for (const TORVFileHeaderTable& Entry : Header.Tables) {
          for (int32_t Index = 0; Index < Batch.GetCount(); ++Index) {
            TORVBaseTable* Table = Batch.GetTable(Index);
            if (!SameString(Table->GetName(), Entry.Name)) continue;
            if (Table->GetCheckSum() != Entry.CheckSum)
              RestoreError(FormatString(
                  u"The %s %s version in the backup does not match the version in the database catalog",
                  {Table->GetTypeName(), Table->GetName()}));
            Table->SetBatchOffset(Entry.Offset);
            Table->SetBatchSize(Entry.Size);
            TotalSize += Entry.Size;
            break;
          }
        }
        TORVProgressScope Progress(*FSessionManager);
        int64_t CurrentSize = 0;
        for (int32_t Index = 0; Result && Index < Batch.GetCount(); ++Index) {
          TORVBaseTable* Table = Batch.GetTable(Index);
          if (Table->GetBatchSize() == 0) continue;
          Table->SetBatchOperation(true);
          Table->SetSuppressCreateWarning(true);
          Result = RestoreTable(*Table, *Stream, Header.Compression, TotalSize, CurrentSize);
        }
      }
    } catch (...) {
      WhileUnwinding([&] { Stream->Close(); });
      throw;
    }
    Stream->Close();
    Store.Close();
    Change.Commit();
  } catch (...) {
    WhileUnwinding([this] { ClearBatchTables(); });
    WhileUnwinding([this] { ClearCachedManagers(true); });
    WhileUnwinding([this] { Close(false); });
    throw;
  }
  TORVFirstFailure Steps;
  Steps.Run([this] { ClearBatchTables(); });
  Steps.Run([this] { ClearCachedManagers(true); });
  Steps.Run([this] { Close(false); });
  Steps.Rethrow();
  return Result;
}

bool TORVLocalDatabaseManager::RestoreTable(TORVBaseTable& Table, TORVFileStream& Source, int32_t Compression,
                                            int64_t TotalSize, int64_t& CurrentSize) {
  auto* Manager = static_cast<TORVTableManager*>(FTableManagers->Get(&Table, true));
  const bool Locked = Manager->LockObject(ltExclusive);
  TORVTableFileKinds Kept;
  bool Opened = false;
  bool Result = false;
  // Files an earlier restore left marked Writing open for their bytes to
  // be replaced.
  Table.StartRepair();
  try {
    // A manager kept open for nobody would hold the files open.
    if (Manager->GetUseCount() == 0 && Manager->GetOpened()) Manager->Close(true, false, false);
    // The earlier files are copied, not moved, to their ".Old" names: the
    // table's files never go missing, which the next open would take for
    // an empty table.
    try {
      Manager->Open(false);
      Opened = true;
    } catch (const EORVBaseException&) {
      // Files that cannot even be read as the table's are set aside whole
      // and made afresh.
      MoveToBackupCopies(*Manager, AllTableFiles, true, Kept);
      Manager->Open(false);
      Opened = true;
    }
    if (!Kept.Contains(tfRows)) {
      Manager->DropBackupCopy(AllTableFiles);
      // One file at a time, so that a failure puts back only whole copies.
      for (const TORVTableFileKind Kind : {tfRows, tfIndexes, tfBlobs, tfUpdates}) {
        Manager->CreateBackupCopy(false, {Kind}, true);
        Kept.Include(Kind);
      }
    }
    // Every file says Writing before any is filled; each file's restore
    // clears its own mark when that file is whole, so that until the last
    // file is down one of them says so.
    for (TORVTableFileManager* File : OpenTableFiles(*Manager)) File->PutWritingFlag(true);
    Source.SetPosition(Table.GetBatchOffset());
    Result = Manager->Restore(Source, TotalSize, CurrentSize, Compression);
    Opened = false;
    // The restored bytes went past the managers' caches: the next open
    // reads them afresh.
    Manager->Close(true, false, false);
  } catch (...) {
    if (Opened) WhileUnwinding([&] { Manager->Close(true, false, false); });
    RestoreBackupCopies(*Manager, Kept);
    Table.EndRepair();
    if (Locked) WhileUnwinding([&] { Manager->UnlockObject(ltExclusive); });
    throw;
  }
  Table.EndRepair();
  if (!Result) RestoreBackupCopies(*Manager, Kept);
  if (Locked) Manager->UnlockObject(ltExclusive);
  return Result;
}

// ---------------------------------------------------------------------------
// The session's statements

void TORVLocalSessionManager::BackupDatabase(const TORVString& DatabaseName, const TORVString& BackupName,
                                             const TORVString& StoreName, const TORVStringsArray& TablesToBackup,
                                             const TORVString& BackupDescription, int32_t BackupCompression,
                                             bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates) {
  RunDatabaseOperation(
      *this, DatabaseName, FormatString(u"BACKUP DATABASE %s", {DatabaseName}), false,
      &TORVLocalSessionManager::BackupStatus, [&](TORVLocalDatabaseManager& Database) {
        return Database.Backup(BackupName, StoreName, TablesToBackup, BackupDescription, BackupCompression,
                               BackupCatalog, BackupCatalogOnly, BackupUpdates);
      });
}

void TORVLocalSessionManager::RestoreDatabase(const TORVString& DatabaseName, const TORVString& BackupName,
                                              const TORVString& StoreName, const TORVStringsArray& TablesToRestore,
                                              bool RestoreCatalog, bool RestoreCatalogOnly,
                                              bool ResetPublishedTables) {
  RunDatabaseOperation(
      *this, DatabaseName, FormatString(u"RESTORE DATABASE %s", {DatabaseName}), false,
      &TORVLocalSessionManager::RestoreStatus, [&](TORVLocalDatabaseManager& Database) {
        return Database.Restore(BackupName, StoreName, TablesToRestore, RestoreCatalog, RestoreCatalogOnly,
                                ResetPublishedTables);
      });
}

}  // namespace orv
