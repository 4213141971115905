/*
 * Keeps one database of a session open and consistent: it opens and closes the lock and catalog
 * files, runs transactions over the table managers, and gives the schema object managers the
 * session services they ask for. Open counts uses; the first use makes the folder, undoes an
 * interrupted file change and finishes an interrupted commit, and Close tears everything down at
 * the last use or when forced. StartTransaction fills and locks the schema's list of transaction
 * tables, Commit and Rollback walk the table managers, and EndTransactionTables releases what
 * StartTransaction took. Row expressions run in the session's evaluator under a context put in
 * place for the row and taken away again.
 */
#include "local/orvlocaldbmgr.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvrowvalues.h"
#include "catalog/orvschema.h"
#include "catalog/orvschemaobject.h"
#include "catalog/orvtable.h"
#include "core/orvcompressmgr.h"
#include "core/orvfilepath.h"
#include "core/orvopstatus.h"
#include "core/orvstrings.h"
#include "eval/orvtablemgr.h"
#include "exec/orvpreparedproc.h"
#include "exec/orvpreparedstmt.h"
#include "exec/orvviewquerymgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalexeceval.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvtablefile.h"

namespace orv {


// ---------------------------------------------------------------------------
// Lock and catalog files

TORVDatabaseLockManager::TORVDatabaseLockManager(TORVDatabaseContainer* Database,
                                                 TORVLocalDatabaseManager* DatabaseManager,
                                                 TORVFileManager* FileManager)
    : TORVLockManager(Database, FileManager), FDatabaseManager(DatabaseManager) {}

// GetFileName is a bare name, the catalog name plus the lock extension. The database manager puts
// the folder in front, as it does for the catalog file, so the two files stay side by side.
TORVString TORVDatabaseLockManager::GetFullFileName() { return FDatabaseManager->GetFullFileName(GetFileName()); }

TORVCatalogManager::TORVCatalogManager(TORVCatalog* Catalog, TORVLocalDatabaseManager* DatabaseManager,
                                       TORVFileManager* FileManager, TORVLockManager* LockManager)
    : TORVConfigObjectManager(Catalog, LockManager, FileManager), FDatabaseManager(DatabaseManager), FCatalog(Catalog) {}

TORVString TORVCatalogManager::GetFullFileName() { return FDatabaseManager->GetFullFileName(GetFileName()); }

TORVString TORVCatalogManager::GetFullBackupCopyFileName() {
  // Built on the database's path even when the file manager is virtual only, where GetFullFileName
  // uses the database's name instead.
  return IncludeTrailingBackslash(FDatabaseManager->GetFullPath()) + GetBackupCopyFileName();
}

// The signature and the password come from the session's settings, so the databases of one session
// share them. Whether the catalog is encrypted at all is decided for each database
// (GetMasterEncrypted).
const TORVDigest& TORVCatalogManager::GetMasterSignatureDigest() {
  return FDatabaseManager->GetLocalSessionManager()->GetSettings().GetSignatureDigest();
}

bool TORVCatalogManager::ValidateMasterSignatureDigest(const TORVDigest& Digest) {
  return FDatabaseManager->GetLocalSessionManager()->GetSettings().ValidateSignature(Digest);
}

bool TORVCatalogManager::GetMasterEncrypted() { return FDatabaseManager->GetDatabase()->GetEncryptedCatalog(); }

const TORVDigest& TORVCatalogManager::GetMasterPasswordDigest() {
  return FDatabaseManager->GetLocalSessionManager()->GetSettings().GetEncryptionPasswordDigest();
}

// Warns only where a missing catalog is a surprise. If Open has just made the folder,
// FCreatingPath is set and Open has dealt with the logging, so a new database gives one warning
// about its folder and none about its catalog.
void TORVCatalogManager::ConfigObjectCreated() {
  TORVDatabaseContainer* Database = FDatabaseManager->GetDatabase();
  if (Database->GetInMemory() || Database->GetSystemObject() || Database->GetTemporary() ||
      FDatabaseManager->GetCreatingPath())
    return;
  FDatabaseManager->LogEvent(
      LogCategoryWarning, fcOpenDatabase, 0,
      FormatString(u"The database catalog file %s was not present on disk and was automatically created",
                   {GetFullFileName()}));
}

// Prepared managers were made against the catalog as it stood before the update. Idle ones are
// freed here, and those in use are merely no longer cached, so their users can go on and free
// them.
void TORVCatalogManager::ConfigObjectUpdating() { FDatabaseManager->ClearCachedManagers(true); }

// ---------------------------------------------------------------------------
// Life

TORVLocalDatabaseManager::TORVLocalDatabaseManager(TORVDatabaseContainer* DatabaseToManage,
                                                   TORVFileManager* FileManagerToUse,
                                                   TORVLocalSessionManager* SessionManagerToUse,
                                                   bool CreateSchemaInformation)
    : FSessionManager(SessionManagerToUse),
      FDatabase(DatabaseToManage),
      FFileManager(FileManagerToUse),
      FCreateSchemaInformation(CreateSchemaInformation) {
  auto Catalog = std::make_unique<TORVCatalog>(FDatabase->GetConfig());
  Catalog->SetName(FDatabase->GetName());
  Catalog->SetSystemObject(FDatabase->GetSystemObject());
  Catalog->SetTemporary(FDatabase->GetTemporary());
  // The database owns the catalog and FCatalog only points to it. The pointer is taken before the
  // move, which leaves the local one null.
  FCatalog = Catalog.get();
  FDatabase->SetCatalog(std::move(Catalog));

  const TORVEngineManagerSettings& Settings = FSessionManager->GetSettings();
  // The lock manager is made first because the catalog manager is built on it; the destructor
  // frees them the other way round.
  FLockManager = std::make_unique<TORVDatabaseLockManager>(FDatabase, this, FFileManager);
  FLockManager->SetFileName(Settings.GetCatalogName() + Settings.GetLockExtension());
  // A shared in-memory configuration is the one case that gets no slot here. CloseFiles sets the
  // slot back to 0 under exactly that condition, so the two tests must stay in step.
  if (!Settings.GetConfigMemory() || Settings.GetConfigMemorySessionIsolation())
    FLockManager->SetSessionLockSlot(FSessionManager->GetLockManager()->GetSessionLockSlot());

  FCatalogManager = std::make_unique<TORVCatalogManager>(FCatalog, this, FFileManager, FLockManager.get());
  FCatalogManager->Initialize();
  FCatalogManager->SetFileName(Settings.GetCatalogName() + Settings.GetCatalogExtension());
  FCatalogManager->SetBackupCopyFileName(FCatalogManager->GetFileName() + Settings.GetCopyExtension());
  // A catalog written at version 0 would make its routines parse as an
  // older catalog's when read back.
  FCatalogManager->SetOnSaveConfigObject(
      [this](TORVConfigObject*) { FCatalog->SetVersion(EngineCatalogVersion); });
  // Both callbacks hold this manager, so the catalog must not go on using them after it is gone.
  // The destructor therefore ends by taking the catalog away from the database.
  FCatalog->SetOnAddTemporaryView([this](TORVView* View) { AddTemporaryView(View); });
  FCatalog->SetOnRemoveTemporaryView([this](TORVView*& View) { RemoveTemporaryView(View); });

  FTableManagers = std::make_unique<TORVTableManagers>(this);
  FViewManagers = std::make_unique<TORVViewManagers>(this);
  FRoutineManagers = std::make_unique<TORVRoutineManagers>(this);

  // For a system database, or a cache size of 0, the cache pointer stays null, and code that uses
  // the caches has to allow for that.
  if (!FDatabase->GetSystemObject()) {
    if (FSessionManager->GetStatementCacheSize() > 0)
      FCachedStatementManagers = std::make_unique<TORVCachedManagers>(
          this, FSessionManager->GetStatementCacheSize(), [](TORVPreparedManager& Manager, bool Cached) {
            // The cache knows its managers only by their base type. The cast holds as long as
            // nothing but statement managers is added to this cache, and nothing but procedure
            // managers to the one below.
            static_cast<TORVLocalStatementManager&>(Manager).SetCached(Cached);
          });
    if (FSessionManager->GetProcedureCacheSize() > 0)
      FCachedProcedureManagers = std::make_unique<TORVCachedManagers>(
          this, FSessionManager->GetProcedureCacheSize(), [](TORVPreparedManager& Manager, bool Cached) {
            static_cast<TORVLocalProcedureManager&>(Manager).SetCached(Cached);
          });
  }
}

TORVLocalDatabaseManager::~TORVLocalDatabaseManager() {
  if (FDatabase == nullptr) return;
  try {
    // Forced, so that it closes whatever the use count is. The managers freed below then no longer
    // have open work on the files.
    Close(true);
  } catch (...) {
    // Close logged the failure (function 34); a destructor cannot pass it on.
  }
  // Routines and views before the tables they use.
  for (TORVSchemaObjectManagers* Managers :
       std::initializer_list<TORVSchemaObjectManagers*>{FRoutineManagers.get(), FViewManagers.get(),
                                                        FTableManagers.get()}) {
    // Each list has its own try, so that a failure in one does not keep the others from being
    // freed. An exception leaving a destructor would end the program.
    try {
      Managers->FreeAll();
    } catch (...) {
    }
  }
  // The schema object managers go while the catalog with their objects still exists, then the
  // catalog manager before the lock manager it was built on. The catalog itself is given up last.
  FRoutineManagers.reset();
  FViewManagers.reset();
  FTableManagers.reset();
  FCatalogManager.reset();
  FLockManager.reset();
  FCatalog = nullptr;
  FDatabase->SetCatalog(nullptr);
}

TORVString TORVLocalDatabaseManager::GetFullPath() {
  const TORVString& Path = FDatabase->GetPath();
  // An absolute path is taken as it is. A relative one is placed under the configuration folder:
  // with C:\data as that folder, the path sales gives C:\data\sales.
  if (!IsRelativePath(Path)) return Path;
  return IncludeTrailingBackslash(FSessionManager->GetSettings().GetConfigPath()) + Path;
}

TORVString TORVLocalDatabaseManager::GetFullFileName(const TORVString& FileName) {
  TORVString Result;
  // Files in memory have no folder on disk, so the database's name stands in for the path. With
  // session isolation the session's folder goes in front, which keeps two sessions' databases of
  // the same name apart.
  if (FFileManager->GetVirtualOnly()) {
    if (FDatabase->GetSessionIsolation()) Result = FSessionManager->GetSessionFolder();
    Result += FDatabase->GetName();
  } else {
    Result = GetFullPath();
  }
  return IncludeTrailingBackslash(Result) + FileName;
}

void TORVLocalDatabaseManager::LockDatabase(TORVLockType DatabaseLockType) {
  // With ltNone nothing is locked, and UnlockDatabase ignores it too, so Open can pass its lock
  // type to both without asking.
  if (DatabaseLockType == ltNone) return;
  FLockManager->LockObject(FDatabase, DatabaseLockType, -1);
}

void TORVLocalDatabaseManager::UnlockDatabase(TORVLockType DatabaseLockType) {
  if (DatabaseLockType == ltNone) return;
  FLockManager->UnlockObject(FDatabase, DatabaseLockType);
}

void TORVLocalDatabaseManager::Open(TORVLockType DatabaseLockType) {
  // A further use of an open database finds its folder where its first
  // use found or made it: the catalog and lock files are held open in it.
  if (FUseCount == 0 && !FFileManager->GetVirtualOnly() && !FFileManager->PathExists(GetFullPath())) {
    const TORVString FullPath = GetFullPath();
    if (!FFileManager->CreatePath(FullPath)) PathError(FullPath);
    if (!FDatabase->GetSystemObject() && !FDatabase->GetTemporary())
      LogEvent(LogCategoryWarning, fcOpenDatabase, 0,
               FormatString(u"The database path %s was not present on disk and was automatically created",
                            {FullPath}));
    // Tells ConfigObjectCreated that a missing catalog is expected in a folder just made. The
    // scope exit below clears the flag on every way out, also when a later step throws.
    FCreatingPath = true;
  }
  const TORVScopeExit CreatingPathReset([this] { FCreatingPath = false; });

  if (DatabaseLockType == ltExclusive) ClearCachedManagers(true);
  FLockManager->Open();
  try {
    // Comes after the lock file is open, since OpenChangeRecord gives up without it, and before
    // the catalog is read, so that an interrupted change of the files is undone before anything
    // relies on them.
    if (FUseCount == 0) OpenChangeRecord();
    FCatalogManager->Open();
  } catch (...) {
    // Only a first use closes the lock file again. On a further use the earlier uses still need
    // it.
    if (FUseCount == 0) WhileUnwinding([this] { FLockManager->Close(); });
    throw;
  }
  try {
    LockDatabase(DatabaseLockType);
    // An interrupted commit is finished under the database lock and before this use is counted, so
    // the caller does not get the database with the commit half made.
    if (FUseCount == 0) OpenJournal();
    if (!GetOpened()) {
      try {
        // The catalog can make the database read only but cannot lift it: a database already read
        // only stays so, whatever the catalog says.
        if (!FDatabase->GetReadOnly()) FDatabase->SetReadOnly(FCatalog->GetReadOnly());
        if (FCreateSchemaInformation) CreateInformationSchema();
        TORVDatabaseManager::Open(DatabaseLockType);
      } catch (...) {
        WhileUnwinding([&] { UnlockDatabase(DatabaseLockType); });
        throw;
      }
    }
  } catch (...) {
    if (FUseCount == 0) CloseFiles(false);
    throw;
  }
  // Raised only once everything has worked. In the handlers above a count of 0 therefore still
  // means that this was the first use and that its files have to be closed.
  ++FUseCount;
  if constexpr (ORV_ASSERTIONS_ACTIVE)
    if (!FClosing && !FResetting) CheckInvariants();
}

void TORVLocalDatabaseManager::OpenJournal() {
  // The old journal goes first, so that a return below leaves FJournal null. Null means that the
  // database has no journal, and Commit, SettleJournal and RecoverJournal all test for it.
  FJournal.reset();
  if (FFileManager->GetVirtualOnly() || FDatabase->GetTemporary() || FDatabase->GetReadOnly() ||
      !FLockManager->GetOpened())
    return;
  // A commit holds the journal's lock while it goes down, which takes
  // longer than any lock a statement waits for.
  constexpr int32_t JournalLockWait = 60000;
  FJournal = std::make_unique<TORVCommitJournal>(FFileManager, FLockManager.get(), GetFullPath(), JournalLockWait);
  std::vector<TORVString> Tables;
  // Something is logged only if the recovery reports that it did work.
  if (FJournal->RecoverAtOpen(Tables)) LogRecovered(Tables);
}

void TORVLocalDatabaseManager::SettleJournal() {
  // A commit under way holds its writes until its end.
  if (!FJournal || FJournal->GetActive()) return;
  std::vector<TORVString> Tables;
  if (FJournal->Recover(Tables)) LogRecovered(Tables);
}

void TORVLocalDatabaseManager::OpenChangeRecord() {
  // The catalog manager keeps a plain pointer to the change record, so it is detached before the
  // record is freed. CloseFiles keeps the same order.
  FCatalogManager->SetChangeRecord(nullptr);
  FChangeRecord.reset();
  if (FFileManager->GetVirtualOnly() || FDatabase->GetTemporary() || FDatabase->GetReadOnly() ||
      !FLockManager->GetOpened())
    return;
  // A restructuring holds the record's byte while it moves files, which
  // takes longer than any lock a statement waits for.
  constexpr int32_t RecordLockWait = 60000;
  FChangeRecord = std::make_unique<TORVChangeRecord>(FFileManager, FLockManager.get(), GetFullPath(), RecordLockWait);
  FCatalogManager->SetChangeRecord(FChangeRecord.get());
  std::vector<TORVString> Files;
  // Nothing is logged unless the recovery reports success and names at least one file.
  if (!FChangeRecord->Recover(Files) || Files.empty()) return;
  TORVString Names;
  for (const TORVString& File : Files) Names += (Names.empty() ? u"" : u", ") + ExtractFileName(File);
  LogEvent(LogCategoryWarning, fcOpenDatabase, 0,
           FormatString(u"The database %s undid a change of its files that was interrupted, in the files %s",
                        {FDatabase->GetName(), Names}));
}

// Brackets a change of the database's files: the constructor begins the record, Commit ends it,
// and leaving the scope without Commit cancels it. FRecord is null when the database has no change
// record or when Commit or Cancel is already done, and the destructor then does nothing.
TORVLocalDatabaseManager::TChangeScope::TChangeScope(TORVLocalDatabaseManager& Database)
    : FRecord(Database.FChangeRecord.get()) {
  // The change writes around the commit journal.
  Database.SettleJournal();
  // If Begin throws, the scope was never fully made and its destructor does not run, so no Cancel
  // follows.
  if (FRecord != nullptr) FRecord->Begin();
}

TORVLocalDatabaseManager::TChangeScope::~TChangeScope() {
  if (FRecord != nullptr) FRecord->Cancel();
}

void TORVLocalDatabaseManager::TChangeScope::Cancel() noexcept {
  if (FRecord != nullptr) FRecord->Cancel();
  // Cleared so that the destructor does not cancel a second time.
  FRecord = nullptr;
}

void TORVLocalDatabaseManager::TChangeScope::Commit() {
  if (FRecord == nullptr) return;
  // FRecord is cleared only after End returns. If End throws, it is still set and the destructor
  // cancels the change.
  FRecord->End();
  FRecord = nullptr;
}

bool TORVLocalDatabaseManager::RecoverJournal() {
  // False means there is no journal to recover from. True means only that the recovery ran, even
  // if it found no table to finish.
  if (!FJournal) return false;
  std::vector<TORVString> Tables;
  FJournal->RecoverAfterWait(Tables);
  LogRecovered(Tables);
  return true;
}

void TORVLocalDatabaseManager::LogRecovered(const std::vector<TORVString>& Tables) {
  // Callers may pass whatever list the recovery gave them; an empty one logs nothing.
  if (Tables.empty()) return;
  TORVString Names;
  for (const TORVString& Table : Tables) Names += (Names.empty() ? u"" : u", ") + Table;
  LogEvent(LogCategoryWarning, fcOpenDatabase, 0,
           FormatString(u"The database %s finished a commit that was interrupted, in the tables %s",
                        {FDatabase->GetName(), Names}));
}

// Checks that the use count is above 0 exactly while the database is opened, that the lock file is
// open all that time, and that each handle of this database leads to the same object in the
// session's tables. A cursor with handle 7 here, for example, must also be the session's cursor 7.
void TORVLocalDatabaseManager::CheckInvariants() const {
  ORV_ASSERT(FUseCount >= 0);
  ORV_ASSERT((FUseCount > 0) == GetOpened());
  ORV_ASSERT(FUseCount == 0 || FLockManager->GetOpened());
  if (FSessionManager == nullptr) return;
  // One walk per table over the handles in use: Open and Close are not on
  // any per-row path.
  auto CheckTable = [](const TORVHandleObjects& Database, const TORVHandleObjects& Session) {
    int32_t Handle = 0;
    TORVHandleObject* Object = nullptr;
    while (Database.NextObject(Handle, Object)) ORV_ASSERT(Session.FindObject(Handle) == Object);
  };
  CheckTable(GetCursors(), FSessionManager->GetCursors());
  CheckTable(GetStatementManagers(), FSessionManager->GetStatementManagers());
  CheckTable(GetProcedureManagers(), FSessionManager->GetProcedureManagers());
  CheckTable(GetScriptManagers(), FSessionManager->GetScriptManagers());
}

// Runs each step even if an earlier one failed and throws the first failure at the end, so the
// files are not left half open and the use count ends at 0 either way. UnlockFirst is false where
// the caller holds no database lock that it wants released here.
void TORVLocalDatabaseManager::CloseFiles(bool UnlockFirst) {
  FLastCreatedTable = nullptr;
  TORVFirstFailure Steps;
  if (UnlockFirst && FLockManager->GetOpened()) {
    // The lock state tells which lock to give back; if it is not exclusive, it is released as
    // shared. It has to be read before the unlock changes it.
    const bool Exclusive = FDatabase->GetLockState().Contains(lsExclusiveLocked);
    Steps.Run([&] { UnlockDatabase(Exclusive ? ltExclusive : ltShared); });
  }
  // The journal and the change record work through the lock manager, so both go before the lock
  // file is closed.
  FJournal.reset();
  FCatalogManager->SetChangeRecord(nullptr);
  FChangeRecord.reset();
  Steps.Run([this] { FCatalogManager->Close(); });
  // A session-isolated database in memory shares its lock file with no other session, so the file
  // is dropped and not just closed.
  if (FFileManager->GetVirtualOnly() && FDatabase->GetSessionIsolation())
    Steps.Run([this] { FLockManager->Drop(); });
  else
    Steps.Run([this] { FLockManager->Close(); });
  FUseCount = 0;
  const TORVEngineManagerSettings& Settings = FSessionManager->GetSettings();
  if (Settings.GetConfigMemory() && !Settings.GetConfigMemorySessionIsolation()) FLockManager->SetSessionLockSlot(0);
  Steps.Rethrow();
}

void TORVLocalDatabaseManager::Close(bool ForceClose) {
  // Guards against coming in again: the work below may reach Close once more while FClosing is
  // set, and that call must not count down or tear down.
  if (FClosing || !GetOpened()) return;
  // Two opens need two closes: the first lowers the count from 2 to 1 and returns, the second
  // reaches 0 and tears down. A forced close goes on whatever is left, and CloseFiles then sets
  // the count to 0.
  if (FUseCount > 0) --FUseCount;
  if (FResetting) return;
  if (!ForceClose && FUseCount > 0) {
    if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
    return;
  }
  const TORVFlagScope Closing(FClosing);
  try {
    std::exception_ptr First;
    try {
      // The rollback comes first, while the tables it has to restore are still open. These calls
      // form one group, so a failure skips the rest of the group but none of the steps further
      // down.
      if (GetInTransaction()) Rollback();
      Reset();
      FRoutineManagers->CloseAll();
      FViewManagers->CloseAll();
      FTableManagers->CloseAll();
    } catch (...) {
      First = std::current_exception();
    }
    // Each of these steps runs whatever failed before it. The cache entries are dropped, without
    // freeing their managers, before the base class's Close frees the managers through its handle
    // tables; the other way round the cache would point to freed managers.
    for (const std::function<void()>& Step : std::initializer_list<std::function<void()>>{
             [this] { ClearCachedManagers(false); }, [this, ForceClose] { TORVDatabaseManager::Close(ForceClose); },
             [this] { DropAllTemporaryViews(); }, [this] { DropAllTemporaryTables(); }}) {
      try {
        Step();
      } catch (...) {
        if (!First) First = std::current_exception();
      }
    }
    try {
      // Last, because the steps above may still need the catalog and the locks.
      CloseFiles(true);
    } catch (...) {
      // Only the first failure is kept. It is the likeliest cause of those that follow, and it is
      // the one that is logged and thrown.
      if (!First) First = std::current_exception();
    }
    if (First) std::rethrow_exception(First);
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcCloseDatabase);
    throw;
  }
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

// ---------------------------------------------------------------------------
// Guards and errors

void TORVLocalDatabaseManager::NotOpenError(const TORVString& Detail) {
  // The detail is normally the text of the operation, such as COMMIT ON SALES, so the message says
  // what was refused. The Check methods below count on these error methods not returning.
  RaiseError(ORV_NOT_OPEN_ERROR, {FDatabase->GetTypeName(), FDatabase->GetName(), Detail});
}

void TORVLocalDatabaseManager::ReadOnlyError(const TORVString& Detail) {
  RaiseError(ORV_READ_ONLY_ERROR, {FDatabase->GetTypeName(), FDatabase->GetName(), Detail});
}

void TORVLocalDatabaseManager::PathError(const TORVString& Detail) {
  RaiseError(ORV_PATH_ERROR, {FDatabase->GetTypeName(), FDatabase->GetName(), Detail});
}

void TORVLocalDatabaseManager::TransactionError(const TORVString& Text) { RaiseError(ORV_TRANSACTION_ERROR, {Text}); }

void TORVLocalDatabaseManager::InTransactionError(const TORVString& Detail) {
  // The message about this database is formatted first and then goes as a single parameter into
  // the general transaction error.
  RaiseError(ORV_TRANSACTION_ERROR, {FormatString(ORV_IN_TRANSACTION_MSG, {FDatabase->GetTypeName(), FDatabase->GetName(), Detail})});
}

void TORVLocalDatabaseManager::NotInTransactionError(const TORVString& Detail) {
  RaiseError(ORV_TRANSACTION_ERROR,
             {FormatString(ORV_NOT_IN_TRANSACTION_MSG, {FDatabase->GetTypeName(), FDatabase->GetName(), Detail})});
}

void TORVLocalDatabaseManager::CheckOpened(const TORVString& Detail) {
  if (!GetOpened()) NotOpenError(Detail);
}

void TORVLocalDatabaseManager::CheckNotReadOnly(const TORVString& Detail) {
  if (FDatabase->GetReadOnly()) ReadOnlyError(Detail);
}

void TORVLocalDatabaseManager::CheckNotInTransaction(const TORVString& Detail) {
  if (GetInTransaction()) InTransactionError(Detail);
}

void TORVLocalDatabaseManager::CheckInTransaction(const TORVString& Detail) {
  if (!GetInTransaction()) NotInTransactionError(Detail);
}

bool TORVLocalDatabaseManager::GetInTransaction() const {
  return FDatabase->GetObjectState().Contains(osInTransaction);
}

// ---------------------------------------------------------------------------
// Catalog version and character set

template <typename TRead>
auto TORVLocalDatabaseManager::ReadCatalogFile(TRead Read) -> decltype(Read()) {
  using TResult = decltype(Read());
  try {
    if (GetOpened()) {
      // An open database is read under the catalog's read scope. A closed one has its files opened
      // for this call alone, without touching the use count, so it still counts as closed
      // afterwards.
      TORVObjectReadScope Scope(*FCatalogManager);
      return Read();
    }
    // Asking makes no folder and no file.
    if (!FFileManager->GetVirtualOnly() &&
        (!FFileManager->PathExists(GetFullPath()) ||
         !FFileManager->FileExists(FCatalogManager->GetFullFileName(), TORVFileOptions{foLockable})))
      return TResult();
    // The lock file is opened before the catalog and closed after it, because the catalog manager
    // works through it.
    FLockManager->Open();
    TResult Result;
    try {
      FCatalogManager->Open();
      Result = Read();
    } catch (...) {
      WhileUnwinding([this] { FCatalogManager->Close(); });
      WhileUnwinding([this] { FLockManager->Close(); });
      throw;
    }
    FCatalogManager->Close();
    FLockManager->Close();
    return Result;
  } catch (...) {
    // Every failure becomes a default result, for example 0 for the character set, and so does a
    // failed close after a successful read. The caller cannot tell this from a database that does
    // not exist.
    return TResult();
  }
}

TORVCurrency TORVLocalDatabaseManager::GetCatalogVersion() {
  return ReadCatalogFile([this] { return FCatalog->GetVersion(); });
}

int32_t TORVLocalDatabaseManager::GetCatalogCharacterSet() {
  return ReadCatalogFile([this] { return FCatalogManager->GetCharacterSet(); });
}

// ---------------------------------------------------------------------------
// Transactions

void TORVLocalDatabaseManager::LockTransactionTables(TORVLockType LockType, int32_t LockTimeout) {
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  // Comparing the two counts proves that every base table is listed only if the list has no
  // duplicates, which StartTransaction sees to before it calls this. A database without base
  // tables has 0 on both sides and takes the single lock as well.
  TORVReferencedTables& Tables = Schema->GetTransactionTables();
  // One lock on the database covers every table, but only where the lock
  // file is shared: in memory the database's range does not cover them.
  if (!FFileManager->GetExclusiveFileAccess() && Tables.GetCount() == Schema->GetBaseTables().GetCount()) {
    FLockManager->LockObject(FDatabase, LockType, LockTimeout);
    return;
  }
  // Ascending lock slots in every session: no two wait on each other.
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    try {
      FLockManager->LockObject(Tables.GetTable(Index), LockType, LockTimeout);
    } catch (...) {
      // Only the tables before the failed one hold a lock: a failure at index 3 releases 2, 1 and
      // 0, and a failure at index 0 releases nothing.
      for (int32_t Undo = Index - 1; Undo >= 0; --Undo)
        FLockManager->UnlockAfterFailure(Tables.GetTable(Undo), LockType);
      throw;
    }
  }
}

void TORVLocalDatabaseManager::UnlockTransactionTables(TORVLockType LockType) {
  // Looks at the lock actually held and does not compare the counts again, since the number of
  // base tables may have changed meanwhile. For ltWrite the question is still about the
  // transaction lock, which Commit holds until its write locks are back.
  if (HoldsDatabaseTransactionLock()) {
    FLockManager->UnlockObject(FDatabase, LockType);
    return;
  }
  TORVReferencedTables& Tables = FCatalog->GetDefaultSchema()->GetTransactionTables();
  for (int32_t Index = Tables.GetCount() - 1; Index >= 0; --Index)
    FLockManager->UnlockObject(Tables.GetTable(Index), LockType);
}

bool TORVLocalDatabaseManager::HoldsDatabaseTransactionLock() const {
  return FDatabase->GetLockState().Contains(lsTransactionLocked);
}

void TORVLocalDatabaseManager::ForEachTableManager(const std::function<void(TORVTableManager&)>& Work) {
  // Walks the managers that exist now, whether or not their tables are in the transaction list. If
  // Work throws, the walk stops there and the remaining managers are not reached.
  int32_t Handle = 0;
  TORVSchemaObjectManager* Manager = nullptr;
  while (FTableManagers->NextManager(Handle, Manager))
    if (auto* Table = dynamic_cast<TORVTableManager*>(Manager)) Work(*Table);
}

void TORVLocalDatabaseManager::EndTransactionTables() {
  std::exception_ptr First;
  // All three steps run even if one fails, so that a failure to end the transaction does not leave
  // its tables locked for other sessions.
  for (const std::function<void()>& Step : std::initializer_list<std::function<void()>>{
           [this] { FDatabase->EndTransaction(); }, [this] { UnlockTransactionTables(ltTransaction); },
           [this] { FTableManagers->CloseAllUnused(); }}) {
    try {
      Step();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  // Cleared only after the unlock, which walks this list to find the tables to release.
  FCatalog->GetDefaultSchema()->GetTransactionTables().Clear();
  if (First) std::rethrow_exception(First);
}

void TORVLocalDatabaseManager::StartTransaction(const TORVStringsArray& TableNames, int32_t LockTimeout) {
  const TORVString Detail = FormatString(u"START TRANSACTION ON %s", {FDatabase->GetName()});
  try {
    CheckOpened(Detail);
    CheckNotInTransaction(Detail);
    TORVSchema* Schema = FCatalog->GetDefaultSchema();
    TORVReferencedTables& Tables = Schema->GetTransactionTables();
    try {
      {
        // The read scope covers only the making of the list. It ends before the locks are asked
        // for, so a long wait for a table does not keep the catalog held.
        TORVObjectReadScope Read(*FCatalogManager);
        ListTables(Tables, TableNames);
        // Sorting gives the lock order that LockTransactionTables relies on, and a table named
        // twice must not be locked twice. Tables with slots 5, 2 and 5 are first sorted to 2, 5, 5
        // and then cut to 2, 5.
        Tables.SortByLockSlot();
        Tables.RemoveDuplicates();
      }
      LockTransactionTables(ltTransaction, LockTimeout);
      try {
        FDatabase->StartTransaction();
        ForEachTableManager([](TORVTableManager& Manager) { Manager.StartTransaction(false); });
      } catch (...) {
        // Undoes the steps in reverse: the database leaves the transaction first, then the locks
        // go, while the list that names them is still filled.
        WhileUnwinding([this] { FDatabase->EndTransaction(); });
        WhileUnwinding([this] { UnlockTransactionTables(ltTransaction); });
        throw;
      }
    } catch (...) {
      // The list belongs to the schema and outlives this call, so names left in it would be
      // carried over into the next transaction.
      Tables.Clear();
      throw;
    }
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcStartTransaction);
    throw;
  }
}

// Takes write locks on top of the transaction's own, lets the table managers write, puts the
// journal down and releases the write locks. If a step fails, the transaction stays open with its
// transaction locks, so the caller can commit again or roll back. KeepLocks leaves it open after a
// success too.
void TORVLocalDatabaseManager::Commit(bool Flush, bool KeepLocks) {
  const TORVString Detail = FormatString(u"COMMIT ON %s", {FDatabase->GetName()});
  try {
    CheckOpened(Detail);
    CheckInTransaction(Detail);
    LockTransactionTables(ltWrite, -1);
    try {
      // A table manager's commit flushes by the session's FlushWrites
      // alone: a commit asked to flush sets it for its duration.
      const TORVFlushWritesScope Flushing(*FSessionManager, Flush || FSessionManager->GetFlushWrites());
      std::vector<TORVTableManager*> Changed;
      // Collected before anything is written: afterwards the managers would no longer report
      // unwritten changes, and the error paths below could not find them.
      ForEachTableManager([&Changed](TORVTableManager& Manager) {
        if (Manager.HasUnwrittenChanges()) Changed.push_back(&Manager);
      });
      // Tables are written one after another: each stays flagged until the
      // last is down, so that a kill between them cannot leave two tables
      // that read clean at different transactions. A failure keeps the
      // flags on disk.
      // The journal holds every table's writes until the last is made,
      // then puts them down together: a kill leaves all or none.
      const bool Hold = Changed.size() > 1;
      // Null where OpenJournal made none, as for a database in memory. The commit then goes the
      // same way with the held flags alone.
      TORVCommitJournal* Journal = FJournal.get();
      if (Journal != nullptr) Journal->Begin();
      try {
        if (Hold)
          for (TORVTableManager* Manager : Changed) Manager->HoldWritingFlags();
        // Every table manager is told to commit, also those without unwritten changes. Changed
        // only decides whose flags are held and who is put right after a failure.
        ForEachTableManager([Flush](TORVTableManager& Manager) { Manager.Commit(Flush); });
        if (Hold)
          for (TORVTableManager* Manager : Changed) Manager->ReleaseWritingFlags();
      } catch (...) {
        // Ends the holding without ReleaseWritingFlags, so the flags already set stay on disk.
        // Cancelling the journal then gives up the writes it held.
        for (TORVTableManager* Manager : Changed) Manager->SetHoldWriting(false);
        if (Journal != nullptr) Journal->Cancel();
        throw;
      }
      if (Journal != nullptr) {
        try {
          Journal->End(FSessionManager->GetFlushWrites());
        } catch (...) {
          // The managers drop their writes only if the journal is neither active nor decided. Once
          // it is decided, a later recovery can still finish the commit, so what the managers hold
          // must not be thrown away.
          if (!Journal->GetActive() && !Journal->GetDecided())
            for (TORVTableManager* Manager : Changed) Manager->DropUnjournaledWrites();
          throw;
        }
      }
    } catch (...) {
      WhileUnwinding([this] { UnlockTransactionTables(ltWrite); });
      throw;
    }
    UnlockTransactionTables(ltWrite);
    if (!KeepLocks) EndTransactionTables();
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcCommitTransaction);
    throw;
  }
}

void TORVLocalDatabaseManager::Rollback() {
  const TORVString Detail = FormatString(u"ROLLBACK ON %s", {FDatabase->GetName()});
  try {
    CheckOpened(Detail);
    CheckInTransaction(Detail);
    try {
      // The walk stops at the first manager that fails. Unlike a failed commit, a failed rollback
      // still ends the transaction and releases its locks, so the database is not stuck in it.
      ForEachTableManager([](TORVTableManager& Manager) { Manager.Rollback(); });
    } catch (...) {
      WhileUnwinding([this] { EndTransactionTables(); });
      throw;
    }
    EndTransactionTables();
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcRollbackTransaction);
    throw;
  }
}

// ---------------------------------------------------------------------------
// The owner of the schema object managers

TORVLockManager& TORVLocalDatabaseManager::GetLockManager() { return *FLockManager; }

TORVSessionManager& TORVLocalDatabaseManager::GetSessionManager() { return *FSessionManager; }

void TORVLocalDatabaseManager::CheckPrivilege(TORVPrivilegedSchemaObject* Object, TORVPrivilegeNumber Privilege,
                                              const TORVString& StatementText) {
  FSessionManager->CheckPrivilege(Object, Privilege, StatementText);
}

TORVEngineManagerSettings& TORVLocalDatabaseManager::GetSessionSettings() { return FSessionManager->GetSettings(); }

TORVCompressionManager& TORVLocalDatabaseManager::GetCompressionManager() {
  TORVCompressionManager* Manager = FSessionManager->GetCompressionManager();
  if (Manager == nullptr) throw std::logic_error("compression reached outside an open session");
  return *Manager;
}

int32_t TORVLocalDatabaseManager::GetSessionHandle() { return FSessionManager->GetHandle(); }

TORVString TORVLocalDatabaseManager::GetDatabaseName() { return FDatabase->GetName(); }

const TORVString& TORVLocalDatabaseManager::GetDatabaseFullPath() {
  // The result refers either to the database's own path or to FFullPath, which a later call may
  // make again. A caller that needs the text for longer has to copy it.
  const TORVString& Path = FDatabase->GetPath();
  if (!IsRelativePath(Path)) return Path;
  // Each table open asks for it: the full path is made again only when
  // the database's path or the configuration folder moved.
  const TORVString& ConfigPath = FSessionManager->GetSettings().GetConfigPath();
  // Both inputs of the last result are kept and compared. If the configuration folder moves while
  // the database's path stays sales, FFullPathConfig differs and the path is made anew. An empty
  // FFullPath means that it has not been made yet.
  if (FFullPath.empty() || !SameUnits(Path, FFullPathOf) || !SameUnits(ConfigPath, FFullPathConfig)) {
    FFullPath = GetFullPath();
    FFullPathOf = Path;
    FFullPathConfig = ConfigPath;
  }
  return FFullPath;
}

bool TORVLocalDatabaseManager::GetDatabaseSessionIsolation() { return FDatabase->GetSessionIsolation(); }

void TORVLocalDatabaseManager::LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode,
                                        const TORVString& Description) {
  FSessionManager->LogEvent(Category, FunctionCode, ErrorCode, Description);
}

void TORVLocalDatabaseManager::BackupError(const TORVString& Msg) {
  RaiseError(ORV_BACKUP_ERROR, {FDatabase->GetTypeName(), FDatabase->GetName(), Msg});
}

void TORVLocalDatabaseManager::RestoreError(const TORVString& Msg) {
  RaiseError(ORV_RESTORE_ERROR, {FDatabase->GetTypeName(), FDatabase->GetName(), Msg});
}

void TORVLocalDatabaseManager::SaveUpdatesError(const TORVString& Msg) {
  RaiseError(ORV_SAVE_UPDATES_ERROR, {FDatabase->GetTypeName(), FDatabase->GetName(), Msg});
}

void TORVLocalDatabaseManager::LoadUpdatesError(const TORVString& Msg) {
  RaiseError(ORV_LOAD_UPDATES_ERROR, {FDatabase->GetTypeName(), FDatabase->GetName(), Msg});
}

void TORVLocalDatabaseManager::ImportStatus(TORVOperationStatus Status, TORVConfigObject* Table) {
  FSessionManager->ImportStatus(Status, Table);
}

void TORVLocalDatabaseManager::ExportStatus(TORVOperationStatus Status, TORVConfigObject* Table) {
  FSessionManager->ExportStatus(Status, Table);
}

bool TORVLocalDatabaseManager::SystemUser() { return FSessionManager->SystemUser(nullptr); }

namespace {

// Prefers the context of the statement now running and falls back to the session's own, which
// serves when no statement is running.
const TORVEvaluatorContext& ContextToCopy(TORVLocalExprEvaluator& Evaluator, TORVLocalSessionManager& Session) {
  const TORVEvaluatorContext* Current = Evaluator.GetContext();
  if (Current == nullptr) Current = Session.GetContext();
  if (Current == nullptr) throw std::logic_error("context reached outside an open session");
  return *Current;
}

}  // namespace

void TORVLocalDatabaseManager::EvaluateRow(TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value) {
  TORVLocalExprEvaluator& Evaluator = GetEvaluatorOfSession();
  // Column references read Values; the row's own database answers for
  // anything else the expression reaches, whatever database the caller's
  // statement had made current.
  TORVEvaluatorContext RowContext;
  // Works on a copy, so the caller's database and current row are untouched. The copy is declared
  // before the scope that installs it and so outlives it; the scope puts the old context back even
  // if the evaluation throws.
  RowContext.Assign(ContextToCopy(Evaluator, *FSessionManager));
  RowContext.SetDatabaseManager(this);
  RowContext.FCurrentRowValues = &Values;
  TORVContextScope Scope(Evaluator, RowContext);
  Evaluator.Evaluate(Tokens);
  // The result is copied out because it lies in the token, where the next evaluation of the same
  // expression overwrites it.
  Value.Assign(*Tokens->FValue);
}

// A condition's evaluation changes no field of the context it runs in
// (statements that do, ABORT and the like, run in a routine's own
// context), so the context EvaluateRow would make afresh for each row is
// made once and only its current row moves.
void TORVLocalDatabaseManager::BeginRowConditions() {
  TORVLocalExprEvaluator& Evaluator = GetEvaluatorOfSession();
  const TORVEvaluatorContext& Current = ContextToCopy(Evaluator, *FSessionManager);
  // Makes room before the evaluator changes its context. The push_back below then cannot fail for
  // lack of memory, which would lose Saved and leave the evaluator in the new context.
  FRowConditionContexts.reserve(FRowConditionContexts.size() + 1);
  TORVEvaluatorContext* Saved = Evaluator.NewContext(Current);
  TORVEvaluatorContext* Made = Evaluator.GetContext();
  Made->SetDatabaseManager(this);
  // The copy starts with the caller's current row. It is cleared so that nothing reads that row
  // before EvaluateRowCondition sets one.
  Made->FCurrentRowValues = nullptr;
  FRowConditionContexts.push_back({Made, Saved});
}

bool TORVLocalDatabaseManager::EvaluateRowCondition(TORVRowValues& Values, TORVExprToken* Tokens) {
  if (FRowConditionContexts.empty()) throw std::logic_error("EvaluateRowCondition without BeginRowConditions");
  TORVLocalExprEvaluator& Evaluator = GetEvaluatorOfSession();
  // The innermost scan is at the back. If evaluating a row of one scan starts a second, that one
  // pushes its own context and pops it at its end, so the first finds its context at the back
  // again.
  TORVEvaluatorContext* Context = FRowConditionContexts.back().Context;
  // Scans nest only inside a row's evaluation, which ends them again.
  ORV_ASSERT(Evaluator.GetContext() == Context);
  Context->FCurrentRowValues = &Values;
  Evaluator.Evaluate(Tokens);
  return ConditionHolds(*Tokens->FValue, Values.GetCharacterSet());
}

void TORVLocalDatabaseManager::EndRowConditions() {
  ORV_ASSERT(!FRowConditionContexts.empty());
  // Without assertions an end with no beginning is ignored here, while EvaluateRowCondition throws
  // in the same case.
  if (FRowConditionContexts.empty()) return;
  const TRowConditionContext Ended = FRowConditionContexts.back();
  // Popped before the context is restored, so the list is right even if restoring fails.
  FRowConditionContexts.pop_back();
  GetEvaluatorOfSession().RestoreContext(Ended.Saved);
}

TORVTriggerEvaluator& TORVLocalDatabaseManager::GetTriggerEvaluator() {
  return static_cast<TORVTriggerEvaluator&>(GetEvaluatorOfSession());
}

void TORVLocalDatabaseManager::HandleException(const std::exception& Exception, int32_t FunctionCode) {
  FSessionManager->HandleException(Exception, FunctionCode);
}

void TORVLocalDatabaseManager::PushCurrentUser() { FSessionManager->PushCurrentUser(); }

void TORVLocalDatabaseManager::SetCurrentUser(TORVUser* User) { FSessionManager->SetCurrentUser(User); }

void TORVLocalDatabaseManager::PopCurrentUser() { FSessionManager->PopCurrentUser(); }

TORVUser* TORVLocalDatabaseManager::GetSystemUser() { return FSessionManager->GetConfig()->GetSystemUser(); }

TORVLocalExprEvaluator& TORVLocalDatabaseManager::GetEvaluatorOfSession() {
  TORVLocalExprEvaluator* Evaluator = FSessionManager->GetEvaluator();
  if (Evaluator == nullptr) throw std::logic_error("evaluator reached outside an open session");
  return *Evaluator;
}

TORVExprEvaluator& TORVLocalDatabaseManager::GetEvaluator() { return GetEvaluatorOfSession(); }

void TORVLocalDatabaseManager::NewContext() {
  // The context that is replaced goes onto FSavedContexts, so calls may nest: two calls of
  // NewContext need two of RestoreContext, which undo them last first.
  TORVLocalExprEvaluator& Evaluator = GetEvaluatorOfSession();
  const TORVEvaluatorContext* Current = Evaluator.GetContext();
  if (Current == nullptr) Current = FSessionManager->GetContext();
  if (Current == nullptr) throw std::logic_error("context reached outside an open session");
  FSavedContexts.push_back(Evaluator.NewContext(*Current));
  // Reached from no statement (a client opening a view as a table), the
  // session's context names no database: the manager's work reads this
  // one.
  if (TORVEvaluatorContext* Made = Evaluator.GetContext(); Made->FCurrentDatabaseManager == nullptr)
    Made->SetDatabaseManager(this);
}

void TORVLocalDatabaseManager::RestoreContext() {
  // Unlike EndRowConditions this throws on a missing partner, since there is no saved context to
  // go back to.
  if (FSavedContexts.empty()) throw std::logic_error("RestoreContext without its NewContext");
  TORVEvaluatorContext* Saved = FSavedContexts.back();
  FSavedContexts.pop_back();
  GetEvaluatorOfSession().RestoreContext(Saved);
}

std::unique_ptr<TORVViewQueryManager> TORVLocalDatabaseManager::CreateViewQueryManager(TORVViewManager& Manager) {
  return std::make_unique<TORVLocalViewQuery>(&FSessionManager->GetExecution(), Manager);
}

}  // namespace orv
