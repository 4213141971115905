// Publishing tables and moving their logged updates between databases:
// PUBLISH and UNPUBLISH switch a table's log on and off, SAVE UPDATES
// writes the logs of chosen tables into one update file of a store, LOAD
// UPDATES applies such a file to another copy of the database in time-stamp
// order across its tables, and the two table loaders replay updates into
// one table as rows.
//
// Design notes:
// 1. An update file is written under its name + ".Tmp" and takes its final
//    name only once complete and on disk: an older file of that name moves
//    to its ".Old" name first and is deleted only after the rename, so a
//    failure at any point leaves the older file whole under one of its
//    names (put back under the final one when this call can).
// 2. SAVE UPDATES with RemoveUpdates empties the tables' logs only after
//    the file has its final name: an earlier failure keeps every update.
// 3. Everything read from an update file comes from outside: the header's
//    sizes and counts are checked by its reader, each table entry's Offset
//    and Size against the file, and each record's length against what is
//    left of its table's section, before any of it is used.
// 4. A load runs in one transaction over the listed tables; a failure or a
//    stop through progress rolls it back, so a file is applied whole or
//    not at all and a second load of it never applies a record twice.
//    The commit is written without its flush, which follows on its own:
//    once the commit is down the rows are in, so a failure from then on is
//    logged as an event and the load still reports success.
// 5. A table whose publish or unpublish fails is put back by its table
//    manager (flag, checksum, published-updates file) before the catalog
//    is written, so the catalog never calls a table published without its
//    log file. Unpublished logs wait under their backup-copy names until
//    the catalog no longer lists the table as published. When the catalog
//    cannot be written, each table changed takes back its earlier
//    publishing exactly (ID, time, type and checksum, the log reopened
//    against the checksum it carries), as the catalog read back holds it.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "catalog/orvuser.h"
#include "core/orvcommon.h"
#include "core/orvdatetime.h"
#include "core/orvfilepath.h"
#include "core/orvformat.h"
#include "core/orvsessionmgr.h"
#include "core/orvstream.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaldbop.h"
#include "local/orvlocalfileheader.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalstoremgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"

namespace orv {

namespace {

constexpr int64_t ExhaustedTimeStamp = std::numeric_limits<int64_t>::max();
// Where an older update file waits while the new one takes its name.
constexpr char16_t OldFileSuffix[] = u".Old";

constexpr char16_t CannotPublishMsg[] = u"Cannot publish the %s %s";
constexpr char16_t HeaderWriteMsg[] = u"Error writing the header to the update file";
constexpr char16_t HeaderReadMsg[] = u"Error reading the header from the update file";
constexpr char16_t ForeignSignatureMsg[] = u"Invalid update file header signature";

const TORVFileOptions UpdateFileReadOptions{foReadOnly};
const TORVFileOptions UpdateFileWriteOptions{foExclusive, foCreate};

int32_t UpdatesPercent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  return static_cast<int32_t>(std::min<int64_t>(Done * 100 / Total, 100));
}

// The database opened shared for one operation and closed however it ends.
class TOperationOpen {
 public:
  explicit TOperationOpen(TORVLocalDatabaseManager& Database) : FDatabase(Database) { FDatabase.Open(ltShared); }
  ~TOperationOpen() {
    if (FOpen) WhileUnwinding([this] { FDatabase.Close(false); });
  }
  TOperationOpen(const TOperationOpen&) = delete;
  TOperationOpen& operator=(const TOperationOpen&) = delete;
  void Close() {
    FOpen = false;
    FDatabase.Close(false);
  }

 private:
  TORVLocalDatabaseManager& FDatabase;
  bool FOpen = true;
};

// The batch tables, emptied (their batch fields cleared) however the
// operation ends.
class TBatchTablesScope {
 public:
  TBatchTablesScope(TORVLocalDatabaseManager& Database, const TORVStringsArray& TableNames) : FDatabase(Database) {
    FDatabase.SetupBatchTables(TableNames);
  }
  ~TBatchTablesScope() { FDatabase.ClearBatchTables(); }
  TBatchTablesScope(const TBatchTablesScope&) = delete;
  TBatchTablesScope& operator=(const TBatchTablesScope&) = delete;

  TORVReferencedTables& Tables() const { return FDatabase.GetCatalog()->GetDefaultSchema()->GetBatchTables(); }

 private:
  TORVLocalDatabaseManager& FDatabase;
};

using TOpenTable = TORVOpenManagerScope<TORVTableManager>;

// A table marked as in a batch operation for the scope's life.
class TBatchOperation {
 public:
  explicit TBatchOperation(TORVBaseTable& Table) : FTable(Table) { FTable.SetBatchOperation(true); }
  ~TBatchOperation() { FTable.SetBatchOperation(false); }
  TBatchOperation(const TBatchOperation&) = delete;
  TBatchOperation& operator=(const TBatchOperation&) = delete;

 private:
  TORVBaseTable& FTable;
};

// The update file being written: under its ".Tmp" name until Complete puts
// it in place; deleted when the scope ends before that.
class TUpdateFileWriter {
 public:
  TUpdateFileWriter(TORVLocalStoreScope& Store, const TORVString& UpdatesName, const TORVString& FinalName)
      : FStore(Store),
        FPartialName(Store.FullName(UpdatesName + TORVLocalStoreManager::PartialFileSuffix)),
        FOldName(Store.FullName(UpdatesName + OldFileSuffix)),
        FFinalName(Store.FullName(FinalName)) {
    FStream = FStore.Files().CreateFile(FPartialName, UpdateFileWriteOptions);
    FStream->SetSize(0);
  }
  ~TUpdateFileWriter() {
    if (!FDone) WhileUnwinding([this] { Cancel(); });
  }
  TUpdateFileWriter(const TUpdateFileWriter&) = delete;
  TUpdateFileWriter& operator=(const TUpdateFileWriter&) = delete;

  TORVFileStream& Stream() const { return *FStream; }

  void Cancel() {
    FDone = true;
    std::exception_ptr First;
    if (FStream) {
      try {
        FStream->Close();
      } catch (...) {
        First = std::current_exception();
      }
      FStream.reset();
    }
    try {
      if (FStore.Exists(FPartialName)) FStore.Files().DeleteFile(FPartialName);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
    if (First) std::rethrow_exception(First);
  }

  // On disk, then the older file aside, the new one in its place and the
  // older one gone; a failed rename puts the older one back.
  void Complete() {
    FStream->Flush();
    FStream->Sync();
    FStream->Close();
    FStream.reset();
    TORVFileManager& Files = FStore.Files();
    // A ".Old" copy left by an earlier run that could not delete it.
    if (FStore.Exists(FOldName)) Files.DeleteFile(FOldName);
    const bool HadOld = FStore.Exists(FFinalName);
    if (HadOld) Files.RenameFile(FFinalName, FOldName);
    try {
      Files.RenameFile(FPartialName, FFinalName);
    } catch (...) {
      if (HadOld) WhileUnwinding([&] { Files.RenameFile(FOldName, FFinalName); });
      throw;
    }
    FDone = true;
    // The new file is complete in its place: an older copy that stays is
    // only clutter, which the next save clears.
    if (HadOld) WhileUnwinding([&] { Files.DeleteFile(FOldName); });
  }

 private:
  TORVLocalStoreScope& FStore;
  TORVString FPartialName;
  TORVString FOldName;
  TORVString FFinalName;
  std::unique_ptr<TORVFileStream> FStream;
  bool FDone = false;
};

// The update file being read, its header checked; every entry's section
// lies inside the file behind the header.
class TUpdateFileReader {
 public:
  TUpdateFileReader(TORVLocalStoreScope& Store, const TORVString& FileName, TORVLocalDatabaseManager& Database) {
    FStream = Store.Files().OpenFile(Store.FullName(FileName), UpdateFileReadOptions);
    const TORVEngineManagerSettings& Settings = Database.GetSessionSettings();
    switch (FHeader.Read(*FStream, Settings.GetCharacterSet(), Settings)) {
      case fhComplete: break;
      case fhForeignSignature: Database.LoadUpdatesError(ForeignSignatureMsg); break;
      default: Database.LoadUpdatesError(HeaderReadMsg);
    }
    const int64_t SectionsStart = FStream->GetPosition();
    const int64_t FileSize = FStream->GetSize();
    for (const TORVFileHeaderTable& Table : FHeader.Tables) {
      if (Table.Size == 0) continue;
      if (Table.Offset < SectionsStart || Table.Size < 0 || Table.Offset > FileSize ||
          Table.Size > FileSize - Table.Offset)
        Database.LoadUpdatesError(HeaderReadMsg);
    }
  }
  ~TUpdateFileReader() {
    WhileUnwinding([this] { FStream->Close(); });
  }
  TUpdateFileReader(const TUpdateFileReader&) = delete;
  TUpdateFileReader& operator=(const TUpdateFileReader&) = delete;

  TORVFileStream& Stream() const { return *FStream; }
  const TORVUpdateFileHeader& Header() const { return FHeader; }

 private:
  std::unique_ptr<TORVFileStream> FStream;
  TORVUpdateFileHeader FHeader;
};

// The read-ahead merge of the tables' sections: each listed table holds
// its next record in its manager, and the one with the earliest time
// stamp (at equal stamps, a referenced table before one that references
// it) goes first.
class TUpdatesMerge {
 public:
  TUpdatesMerge(TORVLocalDatabaseManager& Database, TORVReferencedTables& Tables, TORVStream& File,
                int32_t Compression, int64_t Total)
      : FDatabase(Database), FTables(Tables), FFile(File), FCompression(Compression), FTotal(Total) {}

  // Reads the table's next record into its manager, or marks its section
  // exhausted.
  void ReadNext(TORVBaseTable& Table, TORVTableManager& Manager) {
    if (Table.GetBatchSize() <= 0) {
      Table.SetBatchTimeStamp(ExhaustedTimeStamp);
      return;
    }
    FFile.SetPosition(Table.GetBatchPos());
    int64_t Ignored = 0;
    const int32_t Consumed = Manager.LoadNextUpdate(FFile, FTotal, Ignored, FCompression);
    // A record that reaches past its section is not the table's.
    if (Consumed <= 0 || Consumed > Table.GetBatchSize()) Manager.LoadUpdatesReadError();
    Table.SetBatchPos(Table.GetBatchPos() + Consumed);
    Table.SetBatchSize(Table.GetBatchSize() - Consumed);
    FDone += Consumed;
    Table.SetBatchTimeStamp(Manager.GetNextUpdateTimestamp());
  }

  // Apply takes each record in order; False when progress stopped it.
  bool Run(const std::function<TORVTableManager&(TORVBaseTable&)>& ManagerOf,
           const std::function<void(TORVTableManager&)>& Apply) {
    TORVSessionManager& Session = *FDatabase.FSessionManager;
    for (;;) {
      FTables.SortByTimeStamp();
      auto* First = static_cast<TORVBaseTable*>(FTables.GetTable(0));
      if (First->GetBatchTimeStamp() == ExhaustedTimeStamp) return true;
      TORVTableManager& Manager = ManagerOf(*First);
      Apply(Manager);
      ReadNext(*First, Manager);
      if (!Session.CheckProgressInterval(UpdatesPercent(FDone, FTotal))) return false;
    }
  }

 private:
  TORVLocalDatabaseManager& FDatabase;
  TORVReferencedTables& FTables;
  TORVStream& FFile;
  int32_t FCompression;
  int64_t FTotal;
  int64_t FDone = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Publishing

namespace {

// Work on the table under its exclusive lock, its manager closed first
// when it is kept open for nobody (it would keep the old headers open).
void UnderExclusiveLock(TORVLocalDatabaseManager& Database, TORVBaseTable& Table,
                        const std::function<void(TORVTableManager&)>& Work) {
  auto* Manager = static_cast<TORVTableManager*>(Database.GetTableManagers().Get(&Table, true));
  if (Manager->GetKeepOpenFlag() && Manager->GetOpened() && Manager->GetUseCount() == 0)
    Manager->Close(true, false, false);
  const bool Locked = Manager->LockObject(ltExclusive);
  try {
    Work(*Manager);
  } catch (...) {
    if (Locked) Manager->UnlockAfterFailure(ltExclusive);
    throw;
  }
  if (Locked) Manager->UnlockObject(ltExclusive);
}

// The common frame of PUBLISH and UNPUBLISH: the checks, Change per table
// (True when it changed the table), and the catalog update written
// whatever happened to the tables. When that write fails, Undo puts back
// every table changed to its publishing before Change, so that the files
// agree with the catalog read again.
void ChangePublishing(TORVLocalDatabaseManager& Database, const TORVString& Text, const TORVErrorDef& Error,
                      const TORVStringsArray& TableNames,
                      const std::function<bool(TORVBaseTable&, TORVTableManager&)>& Change,
                      const std::function<void(TORVBaseTable&, TORVTableManager&, const TORVPublishState&)>& Undo) {
  TORVLocalSessionManager& Session = *Database.FSessionManager;
  Session.CheckPrivilege(Database.GetDatabase(), PrivilegeMaintain, Text);
  Database.CheckNotInTransaction(Text);
  TOperationOpen Open(Database);
  TORVCatalogManager& Catalog = *Database.GetCatalogManager();
  Catalog.BeginUpdate();
  std::exception_ptr Failure;
  std::vector<std::pair<TORVBaseTable*, TORVPublishState>> Changed;
  try {
    // The stored tables named before a session-temporary one are changed;
    // the temporary one ends the statement.
    TORVStringsArray Stored;
    TORVBaseTable* Temporary = nullptr;
    for (const TORVString& Name : TableNames) {
      Temporary = Database.FindTemporaryTable(Name);
      if (Temporary != nullptr) break;
      Stored.push_back(Name);
    }
    TBatchTablesScope Batch(Database, Stored);
    TORVReferencedTables& Tables = Batch.Tables();
    if (Temporary != nullptr && Stored.empty()) Tables.Clear();
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
      auto* Table = static_cast<TORVBaseTable*>(Tables.GetTable(Index));
      // A table never opened has no files yet to mark.
      TOpenTable(Database.GetTableManagers(), Table, ltShared).Close();
      UnderExclusiveLock(Database, *Table, [&](TORVTableManager& Manager) {
        TORVPublishState Earlier = Table->GetPublishState();
        if (Change(*Table, Manager)) Changed.emplace_back(Table, std::move(Earlier));
      });
    }
    if (Temporary != nullptr)
      RaiseError(Error, {Database.GetDatabase()->GetTypeName(), Database.GetDatabase()->GetName(),
                         FormatString(CannotPublishMsg, {Temporary->GetTypeName(), Temporary->GetName()})});
  } catch (...) {
    Failure = std::current_exception();
  }
  // The tables changed before a failure stay changed, and the catalog says
  // so.
  try {
    Catalog.EndUpdate();
  } catch (...) {
    for (auto Table = Changed.rbegin(); Table != Changed.rend(); ++Table)
      WhileUnwinding([&] {
        UnderExclusiveLock(Database, *Table->first,
                           [&](TORVTableManager& Manager) { Undo(*Table->first, Manager, Table->second); });
      });
    WhileUnwinding([&] { Catalog.CancelUpdate(); });
    if (!Failure) throw;
  }
  if (Failure) std::rethrow_exception(Failure);
  Open.Close();
}

}  // namespace

TORVString TORVLocalDatabaseManager::PublishedLogName(TORVBaseTable& Table, bool BackupCopy) {
  const TORVEngineManagerSettings& Settings = GetSessionSettings();
  return GetFullFileName(Table.GetInternalName() + Settings.GetPublishExtension() +
                         (BackupCopy ? Settings.GetCopyExtension() : TORVString()));
}

bool TORVLocalDatabaseManager::Publish(const TORVStringsArray& TablesToPublish, int32_t PublishBy) {
  ChangePublishing(
      *this, FormatString(u"PUBLISH DATABASE %s", {FDatabase->GetName()}), ORV_PUBLISH_ERROR, TablesToPublish,
      [PublishBy](TORVBaseTable& Table, TORVTableManager& Manager) {
        if (Table.GetIsPublished()) return false;
        Manager.Publish(PublishBy);
        return true;
      },
      [this](TORVBaseTable& Table, TORVTableManager& Manager, const TORVPublishState& Earlier) {
        Manager.RestorePublishing(Earlier);
        DeleteIfPresent(PublishedLogName(Table, true));
      });
  return true;
}

bool TORVLocalDatabaseManager::Unpublish(const TORVStringsArray& TablesToUnpublish) {
  std::vector<TORVString> Logs;
  ChangePublishing(
      *this, FormatString(u"UNPUBLISH DATABASE %s", {FDatabase->GetName()}), ORV_UNPUBLISH_ERROR, TablesToUnpublish,
      [&](TORVBaseTable& Table, TORVTableManager& Manager) {
        if (!Table.GetIsPublished()) return false;
        Manager.Unpublish();
        Logs.push_back(PublishedLogName(Table, true));
        return true;
      },
      [this](TORVBaseTable& Table, TORVTableManager& Manager, const TORVPublishState& Earlier) {
        // The log comes back with its updates, then the headers carry the
        // earlier checksum again.
        FFileManager->RenameFile(PublishedLogName(Table, true), PublishedLogName(Table, false));
        Manager.RestorePublishing(Earlier);
      });
  // The catalog no longer lists these logs: their copies can go. One that
  // stays is clutter, never a log a table still needs.
  for (const TORVString& Log : Logs) WhileUnwinding([&] { DeleteIfPresent(Log); });
  return true;
}

void TORVLocalDatabaseManager::DeleteIfPresent(const TORVString& FileName) {
  if (FFileManager->FileExists(FileName, TORVFileOptions())) FFileManager->DeleteFile(FileName);
}

// ---------------------------------------------------------------------------
// Saving

bool TORVLocalDatabaseManager::SaveUpdates(const TORVString& UpdatesName, const TORVString& StoreName,
                                           const TORVStringsArray& TablesToSave, bool RemoveUpdates,
                                           const TORVString& UpdatesDescription, int32_t UpdatesCompression,
                                           bool OnlyIfNotEmpty) {
  const TORVString Text = FormatString(u"SAVE UPDATES TO DATABASE %s", {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(FDatabase, PrivilegeMaintain, Text);
  CheckNotInTransaction(Text);
  TOperationOpen Open(*this);
  TORVReferencedTables& Locked = FCatalog->GetDefaultSchema()->GetTransactionTables();
  {
    TORVObjectReadScope Read(*FCatalogManager);
    ListTables(Locked, TablesToSave);
    Locked.SortByLockSlot();
    Locked.RemoveDuplicates();
  }
  try {
    LockTransactionTables(ltTransaction, -1);
  } catch (...) {
    Locked.Clear();
    throw;
  }
  bool Result = true;
  try {
    TBatchTablesScope Batch(*this, TablesToSave);
    TORVReferencedTables& Tables = Batch.Tables();
    const int64_t StartTime = CurrentTimeStamp(false);
    TORVLocalStoreScope Store(*FSessionManager, StoreName);
    TUpdateFileWriter Writer(Store, UpdatesName, UpdatesName + GetSessionSettings().GetUpdateExtension());
    TORVFileStream& File = Writer.Stream();

    TORVUpdateFileHeader Header;
    Header.Description = UpdatesDescription;
    Header.DatabaseName = FDatabase->GetName();
    Header.DatabasePath = FDatabase->GetSystemObject() ? TORVString() : FDatabase->GetPath();
    Header.Stamp = StartTime;
    Header.UserName = FSessionManager->GetCurrentUser() != nullptr ? FSessionManager->GetCurrentUser()->GetName()
                                                                   : TORVString();
    Header.Compression = UpdatesCompression;
    int64_t Total = 0;
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
      auto* Table = static_cast<TORVBaseTable*>(Tables.GetTable(Index));
      TOpenTable Manager(*FTableManagers, Table, ltShared);
      Total += Manager->GetPublishedUpdatesSize();
      Manager.Close();
      TORVFileHeaderTable Entry;
      Entry.Name = Table->GetName();
      Header.Tables.push_back(Entry);
    }
    if (Total == 0 && OnlyIfNotEmpty) {
      Writer.Cancel();
    } else {
      TORVMemoryStream Image(GetSessionSettings().GetCharacterSet());
      auto WriteHeader = [&] {
        WriteUpdateFileHeader(Header, GetSessionSettings(), Image);
        File.SetPosition(0);
        const auto Size = static_cast<int32_t>(Image.GetSize());
        if (File.Write(Image.GetMemory(), Size) != Size) SaveUpdatesError(HeaderWriteMsg);
      };
      WriteHeader();
      int64_t Current = 0;
      int64_t LastTimeStamp = StartTime;
      {
        TORVProgressScope Progress(*FSessionManager);
        for (int32_t Index = 0; Index < Tables.GetCount() && Result; ++Index) {
          auto* Table = static_cast<TORVBaseTable*>(Tables.GetTable(Index));
          TORVFileHeaderTable& Entry = Header.Tables[static_cast<size_t>(Index)];
          TBatchOperation Marked(*Table);
          TOpenTable Manager(*FTableManagers, Table, ltShared);
          Entry.Offset = File.GetPosition();
          Result = Manager->SaveUpdates(File, Total, Current, LastTimeStamp, UpdatesCompression);
          Entry.Size = File.GetPosition() - Entry.Offset;
          Manager.Close();
        }
      }
      if (!Result) {
        Writer.Cancel();
      } else {
        Header.Stamp = LastTimeStamp;
        WriteHeader();
        Writer.Complete();
        if (RemoveUpdates) {
          for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
            TOpenTable Manager(*FTableManagers, static_cast<TORVBaseTable*>(Tables.GetTable(Index)), ltShared);
            Manager->EmptyUpdates();
            Manager.Close();
          }
        }
      }
    }
    Store.Close();
  } catch (...) {
    WhileUnwinding([this] { UnlockTransactionTables(ltTransaction); });
    Locked.Clear();
    throw;
  }
  try {
    UnlockTransactionTables(ltTransaction);
  } catch (...) {
    Locked.Clear();
    throw;
  }
  Locked.Clear();
  Open.Close();
  return Result;
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// The listed tables' sections in the file: each table named in the header
// with updates takes its entry's place; the others leave the list. The
// total of the sections kept.
int64_t PlaceSections(TORVReferencedTables& Tables, const TORVUpdateFileHeader& Header) {
  int64_t Total = 0;
  for (const TORVFileHeaderTable& Entry : Header.Tables) {
    if (Entry.Size == 0) continue;
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
      auto* Table = static_cast<TORVBaseTable*>(Tables.GetTable(Index));
      if (!SameString(Table->GetName(), Entry.Name)) continue;
      Table->SetBatchOffset(Entry.Offset);
      Table->SetBatchPos(Entry.Offset);
      Table->SetBatchSize(Entry.Size);
      Total += Entry.Size;
    }
  }
  for (int32_t Index = Tables.GetCount() - 1; Index >= 0; --Index)
    if (static_cast<TORVBaseTable*>(Tables.GetTable(Index))->GetBatchSize() == 0) Tables.Delete(Index);
  return Total;
}

// The listed tables' managers, each opened and begun loading, ended and
// closed however the load ends.
class TLoadingTables {
 public:
  TLoadingTables(TORVTableManagers& Managers, TORVReferencedTables& Tables, bool NoTriggers)
      : FNoTriggers(NoTriggers) {
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
      auto* Table = static_cast<TORVBaseTable*>(Tables.GetTable(Index));
      FOpen.push_back({Table, std::make_unique<TOpenTable>(Managers, Table, ltShared), false});
      (*FOpen.back().Manager)->BeginLoadUpdates(NoTriggers);
      FOpen.back().Loading = true;
    }
  }
  ~TLoadingTables() {
    for (TEntry& Entry : FOpen)
      if (Entry.Loading) WhileUnwinding([&] { (*Entry.Manager)->EndLoadUpdates(FNoTriggers); });
  }
  TLoadingTables(const TLoadingTables&) = delete;
  TLoadingTables& operator=(const TLoadingTables&) = delete;

  TORVTableManager& Of(TORVBaseTable& Table) {
    for (TEntry& Entry : FOpen)
      if (Entry.Table == &Table) return **Entry.Manager;
    throw std::logic_error("a loaded table without its manager");
  }
  // Flushes every table's files; the first failure passes on once each
  // table had its turn.
  void FlushFiles() {
    std::exception_ptr First;
    for (TEntry& Entry : FOpen) {
      try {
        (*Entry.Manager)->FlushFiles();
      } catch (...) {
        if (!First) First = std::current_exception();
      }
    }
    if (First) std::rethrow_exception(First);
  }
  // Ends loading in object ID order and closes each manager; the first
  // failure passes on once every table is done.
  void Finish() {
    std::sort(FOpen.begin(), FOpen.end(),
              [](const TEntry& A, const TEntry& B) { return A.Table->GetID() < B.Table->GetID(); });
    std::exception_ptr First;
    for (TEntry& Entry : FOpen) {
      try {
        Entry.Loading = false;
        (*Entry.Manager)->EndLoadUpdates(FNoTriggers);
        Entry.Manager->Close();
      } catch (...) {
        if (!First) First = std::current_exception();
      }
    }
    if (First) std::rethrow_exception(First);
  }

 private:
  struct TEntry {
    TORVBaseTable* Table;
    std::unique_ptr<TOpenTable> Manager;
    bool Loading;
  };
  bool FNoTriggers;
  std::vector<TEntry> FOpen;
};

}  // namespace

namespace {

// The update file opened from the store and the listed tables that have a
// section in it; Begin opens each and reads its first record ahead.
class TUpdatesLoad {
 public:
  TUpdatesLoad(TORVLocalDatabaseManager& Database, const TORVString& UpdatesName, const TORVString& StoreName,
               const TORVStringsArray& TablesToLoad)
      : FDatabase(Database),
        FStore(*Database.FSessionManager, StoreName),
        FReader(FStore, UpdatesName + Database.GetSessionSettings().GetUpdateExtension(), Database),
        FBatch(Database, TablesToLoad),
        FTotal(PlaceSections(FBatch.Tables(), FReader.Header())) {}

  bool Empty() const { return FBatch.Tables().GetCount() == 0; }
  const TORVUpdateFileHeader& Header() const { return FReader.Header(); }

  void Begin(bool NoTriggers) {
    TORVReferencedTables& Tables = FBatch.Tables();
    FLoading = std::make_unique<TLoadingTables>(FDatabase.GetTableManagers(), Tables, NoTriggers);
    FMerge = std::make_unique<TUpdatesMerge>(FDatabase, Tables, FReader.Stream(), Header().Compression, FTotal);
    for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
      auto* Table = static_cast<TORVBaseTable*>(Tables.GetTable(Index));
      FMerge->ReadNext(*Table, FLoading->Of(*Table));
    }
  }
  // Apply takes each record's table manager in order; False when progress
  // stopped the run.
  bool Run(const std::function<void(TORVTableManager&)>& Apply) {
    return FMerge->Run([this](TORVBaseTable& Table) -> TORVTableManager& { return FLoading->Of(Table); }, Apply);
  }
  void Finish() { FLoading->Finish(); }
  void FlushFiles() { FLoading->FlushFiles(); }

 private:
  TORVLocalDatabaseManager& FDatabase;
  TORVLocalStoreScope FStore;
  TUpdateFileReader FReader;
  TBatchTablesScope FBatch;
  int64_t FTotal;
  // Ended before the file and the batch list go.
  std::unique_ptr<TLoadingTables> FLoading;
  std::unique_ptr<TUpdatesMerge> FMerge;
};

}  // namespace

bool TORVLocalDatabaseManager::LoadUpdates(const TORVString& UpdatesName, const TORVString& StoreName,
                                           const TORVStringsArray& TablesToLoad,
                                           TORVLoadUpdatesOptions LoadOptions) {
  const TORVString Text = FormatString(u"LOAD UPDATES FOR DATABASE %s", {FDatabase->GetName()});
  FSessionManager->CheckPrivilege(FDatabase, PrivilegeMaintain, Text);
  CheckNotInTransaction(Text);
  TOperationOpen Open(*this);
  bool Result = true;
  {
    TUpdatesLoad Load(*this, UpdatesName, StoreName, TablesToLoad);
    if (!Load.Empty()) {
      Load.Begin(LoadOptions.Contains(loDisableTriggers));
      {
        TORVProgressScope Progress(*FSessionManager);
        StartTransaction(TablesToLoad, -1);
        try {
          Result = Load.Run([&](TORVTableManager& Manager) { Manager.LoadUpdate(LoadOptions); });
          if (Result) {
            const TORVFlushWritesScope Unflushed(*FSessionManager, false);
            Commit(false, false);
          } else {
            Rollback();
          }
        } catch (...) {
          if (GetInTransaction()) WhileUnwinding([this] { Rollback(); });
          throw;
        }
      }
      if (Result) FSessionManager->GetEngineManager()->SetTimeStamp(Load.Header().GetTimeStamp());
      if (Result && FSessionManager->GetFlushWrites()) {
        // The commit is down: a flush that fails now is logged, not raised,
        // for a load reported as failed would be loaded again and apply
        // its records twice.
        try {
          Load.FlushFiles();
        } catch (const std::exception& E) {
          FSessionManager->HandleException(E, fcCommitTransaction);
        }
      }
      Load.Finish();
    }
  }
  Open.Close();
  return Result;
}

void TORVLocalDatabaseManager::LoadUpdatesIntoTable(const TORVString& UpdatesName, const TORVString& StoreName,
                                                    const TORVStringsArray& TablesToLoad, TORVBaseTable* TableToUse) {
  TOperationOpen Open(*this);
  {
    TUpdatesLoad Load(*this, UpdatesName, StoreName, TablesToLoad);
    if (!Load.Empty()) {
      Load.Begin(false);
      TOpenTable Target(*FTableManagers, TableToUse, ltShared);
      TORVProgressScope Progress(*FSessionManager);
      Target->BeginBatchUpdate();
      try {
        // The target's batch is written out every batch-size rows, so a
        // long replay holds no more of it in memory than an import does.
        const int32_t FlushRows = std::max(1, Target->GetBatchSize());
        int64_t Rows = 0;
        Load.Run([&](TORVTableManager& Source) {
          Source.LoadUpdatesIntoTable(*Target);
          if (++Rows % FlushRows == 0) Target->FlushBatchUpdate();
        });
        Target->EndBatchUpdate();
      } catch (...) {
        WhileUnwinding([&] { Target->AbortBatchUpdate(); });
        throw;
      }
      Load.Finish();
      Target.Close();
    }
  }
  Open.Close();
}

void TORVLocalDatabaseManager::LoadPublishedUpdatesIntoTable(const TORVStringsArray& TablesToLoad,
                                                             TORVBaseTable* TableToUse) {
  TORVSystemUserScope System(*this);
  auto& Store = static_cast<TORVLocalStoreManager&>(*FSessionManager->GetTemporaryStoreManager());
  const TORVString TemporaryStore = Store.GetStore()->GetName();
  const TORVString Extension = GetSessionSettings().GetUpdateExtension();
  const TORVString Root = Store.GetUniqueFileRoot(FDatabase->GetName(), Extension);
  if (!SaveUpdates(Root, TemporaryStore, TablesToLoad, false, TORVString(), 6, false)) return;
  try {
    LoadUpdatesIntoTable(Root, TemporaryStore, TablesToLoad, TableToUse);
  } catch (...) {
    WhileUnwinding([&] { Store.DeleteFile(Root + Extension); });
    throw;
  }
  Store.DeleteFile(Root + Extension);
}

// ---------------------------------------------------------------------------
// The session's statements

void TORVLocalSessionManager::PublishDatabase(const TORVString& DatabaseName, const TORVStringsArray& TablesToPublish,
                                              int32_t PublishBy) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"PUBLISH DATABASE %s", {DatabaseName}), true,
                       &TORVLocalSessionManager::PublishStatus,
                       [&](TORVLocalDatabaseManager& Database) { return Database.Publish(TablesToPublish, PublishBy); });
}

void TORVLocalSessionManager::UnpublishDatabase(const TORVString& DatabaseName,
                                                const TORVStringsArray& TablesToUnpublish) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"UNPUBLISH DATABASE %s", {DatabaseName}), true,
                       &TORVLocalSessionManager::UnpublishStatus,
                       [&](TORVLocalDatabaseManager& Database) { return Database.Unpublish(TablesToUnpublish); });
}

void TORVLocalSessionManager::SaveDatabaseUpdates(const TORVString& DatabaseName, const TORVString& UpdatesName,
                                                  const TORVString& StoreName, const TORVStringsArray& TablesToSave,
                                                  bool RemoveUpdates, const TORVString& UpdatesDescription,
                                                  int32_t UpdatesCompression, bool OnlyIfNotEmpty) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"SAVE UPDATES TO DATABASE %s", {DatabaseName}), false,
                       &TORVLocalSessionManager::SaveUpdatesStatus, [&](TORVLocalDatabaseManager& Database) {
                         return Database.SaveUpdates(UpdatesName, StoreName, TablesToSave, RemoveUpdates,
                                                     UpdatesDescription, UpdatesCompression, OnlyIfNotEmpty);
                       });
}

void TORVLocalSessionManager::LoadDatabaseUpdates(const TORVString& DatabaseName, const TORVString& UpdatesName,
                                                  const TORVString& StoreName, const TORVStringsArray& TablesToLoad,
                                                  TORVLoadUpdatesOptions LoadOptions) {
  RunDatabaseOperation(*this, DatabaseName, FormatString(u"LOAD UPDATES FOR DATABASE %s", {DatabaseName}), false,
                       &TORVLocalSessionManager::LoadUpdatesStatus, [&](TORVLocalDatabaseManager& Database) {
                         return Database.LoadUpdates(UpdatesName, StoreName, TablesToLoad, LoadOptions);
                       });
}

}  // namespace orv
