/*
 * Carries a session on the local engine from open to close. Open builds the parts in Initialize
 * and opens their files in InternalOpen, and closing undoes both in turn. In between, the session
 * logs a user in, keeps a stack of users for temporary switches, hands out database managers by
 * handle and writes log events. The configuration's hooks call back into it, so that a catalog
 * read or update holds its database open from begin to end. The configuration database is made
 * only when its manager is first looked up.
 */
#include "local/orvlocalsessionmgr.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvstore.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschemaobject.h"
#include "catalog/orvtable.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvlog.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvcommon.h"
#include "core/orvcompressmgr.h"
#include "core/orvdatetime.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "local/orvevalcontext.h"
#include "local/orvlocalcacheupd.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalexeceval.h"
#include "local/orvlocaleval.h"
#include "sql/orvbuilder.h"
#include "sql/orvparser.h"
#include "sql/orvvalidater.h"

namespace orv {

namespace {

constexpr char16_t PathSeparator = u'/';

void AddSeparator(TORVString& Path) {
  // An empty path stays empty, so a file name added to it does not turn into one at the root.
  // "data" becomes "data/" and "data/" is left alone.
  if (!Path.empty() && Path.back() != PathSeparator) Path += PathSeparator;
}

// The buffer sort of the table files takes its pivots from the process's
// pseudo-random generator, seeded once for the local engine.
void SeedRandomOnce() {
  static std::once_flag Seeded;
  // Seeding again would restart the sequence for all users of the generator in the process.
  // call_once also covers sessions being constructed on several threads at once.
  std::call_once(Seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
}


}  // namespace

// ---------------------------------------------------------------------------
// Support classes

void TORVLocalSessionEngineManagerSettings::CheckNotOpened(const TORVString& Operation) {
  // Initialize copies many settings into the parts it builds, so a change on an open session would
  // reach some readers and not others.
  if (FSessionManager->GetOpened()) OpenError(Operation);
}

TORVConfigLockManager::TORVConfigLockManager(TORVConfig* Config, TORVLocalSessionManager* SessionManager,
                                             TORVFileManager* FileManager)
    : TORVLockManager(Config, FileManager), FSessionManager(SessionManager) {}

// The lock, configuration and log files all ask the session for their place, which keeps the three
// together whichever storage the settings choose.
TORVString TORVConfigLockManager::GetFullFileName() { return FSessionManager->GetConfigFileName(GetFileName()); }

TORVConfigManager::TORVConfigManager(TORVConfig* Config, TORVLocalSessionManager* SessionManager,
                                     TORVFileManager* FileManager, TORVLockManager* LockManager)
    : TORVConfigObjectManager(Config, LockManager, FileManager), FSessionManager(SessionManager) {}

TORVString TORVConfigManager::GetFullFileName() { return FSessionManager->GetConfigFileName(GetFileName()); }

TORVString TORVConfigManager::GetFullBackupCopyFileName() {
  return FSessionManager->GetConfigFileName(GetBackupCopyFileName());
}

const TORVDigest& TORVConfigManager::GetMasterSignatureDigest() {
  return FSessionManager->GetSettings().GetSignatureDigest();
}

bool TORVConfigManager::ValidateMasterSignatureDigest(const TORVDigest& Digest) {
  return FSessionManager->GetSettings().ValidateSignature(Digest);
}

const TORVDigest& TORVConfigManager::GetMasterPasswordDigest() {
  return FSessionManager->GetSettings().GetEncryptionPasswordDigest();
}

TORVDecipherCache* TORVConfigManager::GetDecipherCache() {
  // The cache belongs to the engine manager, not to this session, so it outlasts the session's
  // close.
  return &FSessionManager->GetEngineManager()->GetDecipherCache();
}

TORVLocalLogManager::TORVLocalLogManager(TORVLog* Log, TORVLocalSessionManager* SessionManager,
                                         TORVFileManager* FileManager, TORVLockManager* LockManager)
    : TORVLogManager(Log, LockManager, FileManager), FSessionManager(SessionManager) {}

TORVString TORVLocalLogManager::GetFullFileName() { return FSessionManager->GetConfigFileName(GetFileName()); }

// ---------------------------------------------------------------------------
// Life

TORVLocalSessionManager::TORVLocalSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock,
                                                 bool CreateConfigInformation)
    : TORVEngineSessionManager(EngineManagerToUse, AcquireLock),
      FSettings(std::make_unique<TORVLocalSessionEngineManagerSettings>(EngineManagerToUse, this)),
      FDatabaseManagers(std::make_unique<TORVHandleObjects>(TORVDatabaseManager::MaximumHandles, false)),
      FCreateConfigInformation(CreateConfigInformation) {
  SeedRandomOnce();
  // The session starts from the engine's settings and keeps its own set from then on.
  FSettings->Assign(&EngineManagerToUse->GetSettings());
}

// After BeforeDestruction has closed the session, this second call finds it not opened and returns
// at once.
TORVLocalSessionManager::~TORVLocalSessionManager() { CloseForFree(); }

void TORVLocalSessionManager::BeforeDestruction() {
  CloseForFree();
  TORVEngineSessionManager::BeforeDestruction();
}

TORVLocalCursorKit& TORVLocalSessionManager::GetStaticCursorKit() {
  // Built on first use. UnInitialize does not touch it, so the same kit serves the session after a
  // close and a new open.
  if (FStaticCursorKit == nullptr) FStaticCursorKit = std::make_unique<TORVLocalCursorKit>();
  return *FStaticCursorKit;
}

void TORVLocalSessionManager::CloseForFree() noexcept {
  if (!GetOpened()) return;
  // Each step is guarded by itself, so a logout that fails does not keep the files from being
  // closed. No exception may leave here, as the method is noexcept and runs during destruction.
  WhileUnwinding([this] { Logout(); });
  WhileUnwinding([this] { InternalClose(); });
  TORVSessionManager::Close();
  UnInitialize();
}

void TORVLocalSessionManager::Open(const TORVString& SessionProcessName, const TORVString& SessionName,
                                   const TORVString& SessionDescription) {
  // Opening an open session changes nothing, even when other names are passed.
  if (GetOpened()) return;
  // Runs before the base class opens the session. Initialize cleans up after its own failure, so
  // an exception here leaves nothing to undo.
  Initialize();
  TORVEngineSessionManager::Open(SessionProcessName, SessionName, SessionDescription);
  FSessionFolder.clear();
  // Built after the base Open so that the handle can be part of the path. Process "app", handle 7
  // and name "main" give "app/7/main/"; an empty name still adds its separator and gives
  // "app/7//".
  for (const TORVString& Part : {SessionProcessName, IntToString(GetHandle()), SessionName}) {
    FSessionFolder += Part;
    if (Part.empty() || Part.back() != PathSeparator) FSessionFolder += PathSeparator;
  }
  try {
    InternalOpen();
  } catch (...) {
    // Closes whatever InternalOpen managed to open, in the same order as a normal close, while the
    // first exception goes on to the caller.
    WhileUnwinding([this] { InternalClose(); });
    TORVSessionManager::Close();
    UnInitialize();
    throw;
  }
}

void TORVLocalSessionManager::Close() {
  if (!GetOpened()) return;
  // Comes first because it needs the lock manager and the log still open. An exception from it
  // leaves the session open, whereas a failure of InternalClose below still completes the close.
  Logout();
  try {
    InternalClose();
  } catch (...) {
    TORVSessionManager::Close();
    UnInitialize();
    throw;
  }
  TORVSessionManager::Close();
  UnInitialize();
}

void TORVLocalSessionManager::Initialize() {
  if (FInitialized) return;
  try {
    // Checked before anything is built, since a configuration on disk cannot be placed without a
    // path.
    CheckConfigPath();
    FEvaluator = std::make_unique<TORVLocalExprEvaluator>(FSettings->GetCharacterSet());
    FExecution = std::make_unique<TORVLocalExecutionEvaluator>(*this);
    // The evaluator keeps a plain pointer to the execution part, which is why UnInitialize frees
    // the evaluator before it.
    FEvaluator->SetExecution(FExecution.get());
    FContext = std::make_unique<TORVEvaluatorContext>();
    FContext->SetOnProgress([this](int32_t PercentDone, bool& Continue) { DoJobProgress(PercentDone, Continue); });
    FContext->SetOnStatusMessage([this](const TORVString& Msg, bool UserStatus) {
      DoJobStatusMessage(Msg, UserStatus);
    });
    FContext->SetOnLogMessage([this](const TORVString& Msg) { DoJobLogMessage(Msg); });
    FCompressionManager = std::make_unique<TORVCompressionManager>();
    FParser = std::make_unique<TORVExprParser>();
    FValidater = std::make_unique<TORVExprValidater>();
    FBuilder = std::make_unique<TORVExprBuilder>();

    FConfig = std::make_unique<TORVConfig>();
    FConfig->SetName(FSettings->GetConfigName());
    FConfig->SetCharacterSet(FSettings->GetCharacterSet());
    FConfig->SetPath(FSettings->GetConfigPath());
    FConfig->SetCacheModuleLibraries(FSettings->GetCacheModuleLibraries());
    // The configuration borrows the parser, validater and builder. They are made before it and
    // have to be freed after it.
    FConfig->SetParser(FParser.get());
    FConfig->SetValidater(FValidater.get());
    FConfig->SetBuilder(FBuilder.get());
    FConfig->SetOnGetCollationName([this](int32_t ID) { return GetCollationName(ID); });
    // This hook frees the managers of objects that leave the configuration. All these handlers
    // capture the session itself, so the configuration must not outlive it.
    FConfig->SetOnObjectRemoved([this](TORVConfigObject* ConfigObject) { ObjectRemoved(ConfigObject); });
    FConfig->SetOnBeginReadCatalog([this](TORVDatabaseContainer* Database) { BeginReadCatalog(Database); });
    FConfig->SetOnEndReadCatalog([this](TORVDatabaseContainer* Database) { EndReadCatalog(Database); });
    FConfig->SetOnBeginUpdateCatalog([this](TORVDatabaseContainer* Database) { BeginUpdateCatalog(Database); });
    // The error is dropped here: a cancel needs to know only which database's update to give up.
    FConfig->SetOnCancelUpdateCatalog(
        [this](TORVDatabaseContainer* Database, const std::exception* /*Error*/) { CancelUpdateCatalog(Database); });
    FConfig->SetOnEndUpdateCatalog([this](TORVDatabaseContainer* Database) { EndUpdateCatalog(Database); });
    FConfig->SetOnModuleLoad([this](TORVModule* Module) { ModuleLoad(Module); });
    FConfig->SetOnModuleLoadError(
        [this](TORVModule* Module, const std::exception& LoadException) { ModuleLoadError(Module, LoadException); });
    FConfig->SetOnModuleUnload([this](TORVModule* Module) { ModuleUnload(Module); });
    FConfig->SetOnModuleCallback(
        [this](TORVModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize) {
          ModuleCallback(Module, ID, Data, DataSize);
        });
    FConfig->SetOnGetInformationCollationName([this](int32_t ID) { return GetInformationCollationName(ID); });

    // Borrowed from the engine manager, so UnInitialize only clears the pointer and does not free
    // it.
    FConfigFileManager = GetEngineManager()->GetConfigFileManager(FSettings->GetConfigMemory());
    FConfig->SetOnFillBuiltInLists([this](TORVConfig&) {
      LoadConfigDataTypes();
      LoadConfigCollations();
    });

    const TORVString& Name = FSettings->GetConfigName();
    // Made before the configuration and log managers because both are given this one lock manager
    // and share its lock file.
    FLockManager = CreateConfigLockManager();
    FLockManager->SetFileName(Name + FSettings->GetLockExtension());

    FConfigManager = std::make_unique<TORVConfigManager>(FConfig.get(), this, FConfigFileManager, FLockManager.get());
    FConfigManager->Initialize();
    const TORVString ConfigFileName = Name + FSettings->GetConfigExtension();
    FConfigManager->SetFileName(ConfigFileName);
    // The copy extension is added to the full name and does not replace the first extension: name,
    // configuration extension, copy extension.
    FConfigManager->SetBackupCopyFileName(ConfigFileName + FSettings->GetCopyExtension());
    FConfigManager->SetOnSaveConfigObject([this](TORVConfigObject* ConfigObject) { SaveConfig(ConfigObject); });
    FConfigManager->SetConfigObjectChanged([this](TORVConfigObject*) { ConfigChanged(); });

    FLog = std::make_unique<TORVLog>(FConfig.get());
    FLogManager = std::make_unique<TORVLocalLogManager>(FLog.get(), this, FConfigFileManager, FLockManager.get());
    FLogManager->SetFileName(Name + FSettings->GetLogExtension());
    FLogManager->SetMaximumFileSize(FSettings->GetMaximumLogFileSize());
    FLogManager->SetLogEventsChanged([this](TORVLockableConfigObject*) { LogChanged(); });

    // One event object serves the whole session; PrepareLogEvent overwrites it for each entry.
    FEvent = std::make_unique<TORVLogEvent>(FLogManager.get());

    // The same object can be opened again, so values left from an earlier opening are cleared.
    FBackupsStore.clear();
    FFilesStore.clear();
    FUpdatesStore.clear();
    FMigrator.clear();
    FInformationCollation.clear();
    FInformationCollationID = 0;
    // Set last, so that a failure on the way leaves the flag false and the next Open starts
    // building from the beginning.
    FInitialized = true;
  } catch (...) {
    UnInitialize();
    throw;
  }
}

void TORVLocalSessionManager::UnInitialize() noexcept {
  // Parts go before the parts they point to: database managers before the configuration, a manager
  // before its object, the configuration before its parser. Resetting a null pointer does nothing,
  // so this also serves after an Initialize that stopped halfway.
  FCachedUpdatesManager.reset();
  FreeDatabaseManagers();
  FreeStoreManagers();
  FEvent.reset();
  FLogManager.reset();
  FLog.reset();
  FConfigManager.reset();
  FLockManager.reset();
  FConfig.reset();
  FBuilder.reset();
  FValidater.reset();
  FParser.reset();
  FCompressionManager.reset();
  FContext.reset();
  FEvaluator.reset();
  FExecution.reset();
  FConfigFileManager = nullptr;
  // Users belong to the configuration freed above, so neither the current user nor the depth of
  // the user stack may survive it.
  FCurrentUser = nullptr;
  FNumCurrentUsers = 0;
  FInitialized = false;
}

void TORVLocalSessionManager::InternalOpen() {
  // The configuration and log managers work with this lock manager, so it is opened before them.
  FLockManager->Open();
  FConfigManager->Open();
  FLogManager->Open();
  // Private to this session whatever the configuration is: the engine
  // keeps it in its memory files, under the session's folder.
  TORVDatabaseContainer* ConfigDatabase = FConfig->GetConfigDatabase();
  // With the folder "app/7/main/" the database's path is that folder followed by its name, which
  // keeps sessions with different handles apart.
  ConfigDatabase->SetPath(FSessionFolder + ConfigDatabase->GetName());
  // Only registers the manager; the database itself is opened when someone first looks it up.
  OpenConfigDatabase();
  TORVStore* TemporaryStore = FConfig->GetTemporaryStore();
  TemporaryStore->SetPath(FSettings->GetTempTablesPath());
  OpenTemporaryStore();
}

void TORVLocalSessionManager::InternalClose() {
  // An update left open would keep the configuration's transaction lock
  // past the close and hold off every other session's DDL.
  if (FConfigManager != nullptr && FConfigManager->GetUpdating())
    WhileUnwinding([this] { FConfigManager->CancelUpdate(); });
  // The cache's tables and cursors go before the cursors that cache.
  if (FCachedUpdatesManager) WhileUnwinding([this] { FCachedUpdatesManager->Close(); });
  // The databases' lock slots are the configuration's: they go first.
  WhileUnwinding([this] { CloseDatabaseManagers(); });
  // Each step has its own guard, so one that fails does not stop those after it.
  WhileUnwinding([this] { CloseStoreManagers(); });
  WhileUnwinding([this] { CloseTemporaryStore(); });
  WhileUnwinding([this] { CloseConfigDatabase(); });
  WhileUnwinding([this] { DropConfigDatabase(); });
  // Freed only now because closing and dropping the configuration database still use its manager.
  FreeDatabaseManagers();
  FreeStoreManagers();
  if (FConfig) {
    // Modules are unloaded after the managers are gone, and the filters and word generators let go
    // of theirs before the configuration unloads them all.
    FConfig->GetTextFilters().CloseModules();
    FConfig->GetWordGenerators().CloseModules();
    FConfig->UnloadAllModules();
  }
  // Not guarded like the steps above: a failure to close the files reaches the caller.
  CloseFiles();
}

void TORVLocalSessionManager::CloseFiles() {
  if (FSettings->GetConfigMemory() && FSettings->GetConfigMemorySessionIsolation()) {
    // The files are this session's alone.
    FConfigManager->Drop();
    FLogManager->Drop();
    FLockManager->Drop();
  } else {
    // Files on disk, or in memory without session isolation, can be in use by other sessions, so
    // they are closed and kept.
    FConfigManager->Close();
    FLogManager->Close();
    FLockManager->Close();
  }
}

TORVString TORVLocalSessionManager::GetConfigFileName(const TORVString& FileName) {
  // For a file "x" there are three answers: on disk with path "data" it is "data/x", in isolated
  // memory it is the session's folder followed by "x", and in shared memory it is plain "x".
  if (!FSettings->GetConfigMemory()) {
    TORVString Path = FSettings->GetConfigPath();
    AddSeparator(Path);
    return Path + FileName;
  }
  if (FSettings->GetConfigMemorySessionIsolation()) return FSessionFolder + FileName;
  return FileName;
}

TORVLocalDatabaseManager* TORVLocalSessionManager::GetDatabaseManager(TORVDatabaseContainer* Database) {
  if (Database->GetManagerHandle() != 0) {
    auto* Found = AssertedCast<TORVLocalDatabaseManager>(FDatabaseManagers->FindObject(Database->GetManagerHandle()));
    // A handle is accepted only when the manager found under it is for this very database.
    // Otherwise a new manager is made and its handle replaces the old one.
    if (Found != nullptr && Found->GetDatabase() == Database) {
      // The first lookup of the configuration database is what opens it and creates its contents.
      if (Found == FConfigDatabaseManager) MakeConfigDatabase();
      return Found;
    }
  }
  auto Manager = std::make_unique<TORVLocalDatabaseManager>(
      Database, GetEngineManager()->GetFileManagerForDatabase(Database->GetInMemory(), Database->GetName()), this,
      !SameString(Database->GetName(), CursorCacheDatabaseName));
  FDatabaseManagers->AddObject(Manager.get(), false);
  Database->SetManagerHandle(Manager->GetHandle());
  // The manager stays registered under its handle and is freed by RemoveDatabaseManager or
  // FreeDatabaseManagers; a caller must not delete it.
  return Manager.release();
}

TORVLocalDatabaseManager* TORVLocalSessionManager::FindDatabaseManagerByHandle(int32_t Handle) {
  // The handle comes without a database to compare with, so an object of another type is answered
  // with null instead of an assertion.
  auto* Found = dynamic_cast<TORVLocalDatabaseManager*>(FDatabaseManagers->FindObject(Handle));
  if (Found != nullptr && Found == FConfigDatabaseManager) MakeConfigDatabase();
  return Found;
}

void TORVLocalSessionManager::RemoveDatabaseManager(TORVDatabaseContainer* Database) {
  if (Database->GetManagerHandle() == 0) return;
  TORVHandleObject* Found = FDatabaseManagers->FindObject(Database->GetManagerHandle());
  // Cleared before the manager is deleted, so the database does not keep a handle to something
  // that is gone. It is cleared even when no manager is found.
  Database->SetManagerHandle(0);
  if (Found == nullptr) return;
  // The session's extra pointer has to go too, or later calls would reach a deleted manager; with
  // it goes the pending creation.
  if (Found == FConfigDatabaseManager) {
    FConfigDatabaseManager = nullptr;
    FConfigDatabasePending = false;
  }
  FDatabaseManagers->RemoveObject(Found, false);
  delete Found;
}

void TORVLocalSessionManager::ObjectRemoved(TORVConfigObject* ConfigObject) {
  // Databases and stores have their managers with the session itself; the other kinds handled
  // below have theirs with the database manager.
  if (auto* Database = dynamic_cast<TORVDatabaseContainer*>(ConfigObject)) {
    RemoveDatabaseManager(Database);
    return;
  }
  if (auto* Store = dynamic_cast<TORVStore*>(ConfigObject)) {
    RemoveStoreManager(Store);
    return;
  }
  // A table, view or routine another session dropped goes with the
  // catalog's re-read: its manager must not outlive it. A handle names a
  // manager of its own kind's list only.
  auto* SchemaObject = dynamic_cast<TORVPrivilegedSchemaObject*>(ConfigObject);
  // A handle of zero means that no manager was made for the object, so there is nothing to remove.
  if (SchemaObject == nullptr || SchemaObject->GetManagerHandle() == 0) return;
  TORVCatalog* Catalog = SchemaObject->GetCatalog();
  TORVDatabaseContainer* Database = Catalog != nullptr ? Catalog->GetDatabase() : nullptr;
  if (Database == nullptr) return;
  TORVLocalDatabaseManager* Manager = GetDatabaseManager(Database);
  if (dynamic_cast<TORVBaseTable*>(SchemaObject) != nullptr)
    Manager->GetTableManagers().Remove(SchemaObject);
  else if (dynamic_cast<TORVView*>(SchemaObject) != nullptr)
    Manager->GetViewManagers().Remove(SchemaObject);
  else if (dynamic_cast<TORVRoutine*>(SchemaObject) != nullptr)
    Manager->GetRoutineManagers().Remove(SchemaObject);
}

void TORVLocalSessionManager::ResetDatabaseManagers() {
  // Two full passes, not one: with databases A and B, both are Reset before ResetCursors runs on
  // either. A cursor reset thus finds no database still waiting for its own reset.
  for (void (TORVLocalDatabaseManager::*Pass)() :
       {&TORVLocalDatabaseManager::Reset, &TORVLocalDatabaseManager::ResetCursors}) {
    int32_t Handle = 0;
    TORVHandleObject* Manager = nullptr;
    while (FDatabaseManagers->NextObject(Handle, Manager)) (AssertedCast<TORVLocalDatabaseManager>(Manager)->*Pass)();
  }
}

void TORVLocalSessionManager::OpenConfigDatabase() {
  // The lookup comes before the pending flag is set, so it only makes the manager and does not
  // trigger the creation.
  FConfigDatabaseManager = GetDatabaseManager(FConfig->GetConfigDatabase());
  FConfigDatabasePending = true;
}

void TORVLocalSessionManager::MakeConfigDatabase() {
  // Does nothing once the database exists, so the lookups can call it each time.
  if (!FConfigDatabasePending || FConfigDatabaseManager == nullptr) return;
  // Cleared first: the open and the tables' catalog update look the
  // database's manager up again.
  FConfigDatabasePending = false;
  try {
    FConfigDatabaseManager->Open(ltShared);
    CreateConfigDatabase();
  } catch (...) {
    // The pending flag must still be false here, because DropConfigDatabase would otherwise only
    // clear it and drop nothing. It is set again afterwards, so the next lookup makes a new
    // attempt.
    WhileUnwinding([this] { CloseConfigDatabase(); });
    WhileUnwinding([this] { DropConfigDatabase(); });
    FConfigDatabasePending = true;
    throw;
  }
}

TORVCatalog* TORVLocalSessionManager::GetConfigCatalog() const {
  // Answers null until the database has been made; asking for the catalog here does not create it.
  if (FConfigDatabaseManager == nullptr || FConfigDatabasePending) return nullptr;
  return FConfigDatabaseManager->GetCatalog();
}

void TORVLocalSessionManager::CloseConfigDatabase() {
  if (FConfigDatabaseManager != nullptr) FConfigDatabaseManager->Close(true);
}

void TORVLocalSessionManager::DropConfigDatabase() {
  if (FConfigDatabaseManager == nullptr) return;
  // The database was not used in this session, so nothing was created and there is nothing to
  // drop.
  if (FConfigDatabasePending) {
    FConfigDatabasePending = false;
    return;
  }
  // Marks the drop as in progress until this method is left, by an exception as well.
  TORVValueGuard<bool> Dropping(FDroppingConfigDatabase, true);
  TORVCurrentUserScope System(*this);
  // On a close the session's user has already been logged out, so the drop is done as the system
  // user.
  SetCurrentUser(FConfig->GetSystemUser());
  FConfigDatabaseManager->Drop(false);
}

void TORVLocalSessionManager::BeginReadCatalog(TORVDatabaseContainer* Database) {
  BeginCatalogWork(Database, &TORVConfigObjectManager::BeginRead);
}

void TORVLocalSessionManager::EndReadCatalog(TORVDatabaseContainer* Database) {
  EndCatalogWork(Database, &TORVConfigObjectManager::EndRead);
}

void TORVLocalSessionManager::BeginUpdateCatalog(TORVDatabaseContainer* Database) {
  BeginCatalogWork(Database, &TORVConfigObjectManager::BeginUpdate);
  // Recorded only after the begin has succeeded; a failed begin has closed its manager already and
  // must not be ended later.
  FUpdatingCatalogs.push_back(Database);
}

void TORVLocalSessionManager::CancelUpdateCatalog(TORVDatabaseContainer* Database) {
  // The entry is taken off before the work is done. If EndUpdate fails and a cancel follows, the
  // cancel finds no entry and does not close the manager a second time.
  if (!EndCatalogUpdate(Database)) return;
  EndCatalogWork(Database, &TORVConfigObjectManager::CancelUpdate);
}

void TORVLocalSessionManager::EndUpdateCatalog(TORVDatabaseContainer* Database) {
  if (!EndCatalogUpdate(Database)) return;
  EndCatalogWork(Database, &TORVConfigObjectManager::EndUpdate);
}

bool TORVLocalSessionManager::EndCatalogUpdate(TORVDatabaseContainer* Database) {
  // Searched from the back, so the latest update of a database is the one that ends.
  auto Found = std::find(FUpdatingCatalogs.rbegin(), FUpdatingCatalogs.rend(), Database);
  if (Found == FUpdatingCatalogs.rend()) return false;
  // erase needs a forward iterator, and base() of a reverse iterator points one element further
  // on, hence the step by one first. With A, B, A in the list, ending A removes index 2 and leaves
  // A, B.
  FUpdatingCatalogs.erase(std::next(Found).base());
  return true;
}

void TORVLocalSessionManager::BeginCatalogWork(TORVDatabaseContainer* Database,
                                               void (TORVConfigObjectManager::*Work)()) {
  TORVLocalDatabaseManager* Manager = GetDatabaseManager(Database);
  // This open is held after a successful return and is given back by the matching EndCatalogWork,
  // so begins and ends have to pair up.
  Manager->Open(ltShared);
  try {
    (Manager->GetCatalogManager()->*Work)();
  } catch (...) {
    UndoAfterFailure([Manager] { Manager->Close(false); });
    throw;
  }
}

void TORVLocalSessionManager::EndCatalogWork(TORVDatabaseContainer* Database,
                                             void (TORVConfigObjectManager::*Work)()) {
  TORVLocalDatabaseManager* Manager = GetDatabaseManager(Database);
  try {
    (Manager->GetCatalogManager()->*Work)();
  } catch (...) {
    // The open from the begin is given back even when the work fails. The close for the normal
    // case stands after the try block, so a close that throws is not repeated here.
    UndoAfterFailure([Manager] { Manager->Close(false); });
    throw;
  }
  Manager->Close(false);
}

void TORVLocalSessionManager::CloseDatabaseManagers() {
  // All managers are closed whatever happens and the first failure is kept for the end. If the
  // first and third of three fail, all three have been tried and the first one's exception is
  // thrown.
  std::exception_ptr First;
  int32_t Handle = 0;
  TORVHandleObject* Manager = nullptr;
  while (FDatabaseManagers->NextObject(Handle, Manager)) {
    try {
      AssertedCast<TORVLocalDatabaseManager>(Manager)->Close(true);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}

void TORVLocalSessionManager::FreeDatabaseManagers() noexcept {
  // Cleared before the loop, since the configuration database's manager is deleted in it like the
  // others.
  FConfigDatabaseManager = nullptr;
  FConfigDatabasePending = false;
  int32_t Handle = 0;
  TORVHandleObject* Manager = nullptr;
  while (FDatabaseManagers->NextObject(Handle, Manager)) {
    auto* DatabaseManager = AssertedCast<TORVLocalDatabaseManager>(Manager);
    // The databases can outlive their managers, so their handles are set back to zero; a later
    // GetDatabaseManager then makes a new manager.
    DatabaseManager->GetDatabase()->SetManagerHandle(0);
    // The walk goes on from the handle number, so the current object can be taken out and deleted
    // within the loop.
    FDatabaseManagers->RemoveObject(Manager, false);
    delete DatabaseManager;
  }
}

int32_t TORVLocalSessionManager::GetDatabaseManagerCount() const {
  int32_t Count = 0;
  int32_t Handle = 0;
  TORVHandleObject* Manager = nullptr;
  while (FDatabaseManagers->NextObject(Handle, Manager)) ++Count;
  return Count;
}

std::unique_ptr<TORVConfigLockManager> TORVLocalSessionManager::CreateConfigLockManager() {
  return std::make_unique<TORVConfigLockManager>(FConfig.get(), this, FConfigFileManager);
}

void TORVLocalSessionManager::SaveConfig(TORVConfigObject* /*ConfigObject*/) {
  // Called by the configuration manager's save hook, so what is saved carries the catalog version
  // of the engine that writes it.
  FConfig->SetVersion(GetEngineManager()->GetCatalogVersion());
}

void TORVLocalSessionManager::LoadConfigDataTypes() { orv::LoadConfigDataTypes(FConfig->GetDataTypes()); }

void TORVLocalSessionManager::LoadConfigCollations() {
  // The collations depend on the session's character set as well as on the environment, so the
  // list is filled for this session's settings.
  orv::LoadConfigCollations(FConfig->GetCollations(), FSettings->GetCharacterSet(), Environment());
}

// ---------------------------------------------------------------------------
// Session interface

int32_t TORVLocalSessionManager::GetCharacterSet() { return FSettings->GetCharacterSet(); }

uint32_t TORVLocalSessionManager::GetProgressTickCount() { return Environment().GetTickCount(); }

uint32_t TORVLocalSessionManager::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return TORVEnvironment::CalcElapsedTime(BeginTicks, EndTicks);
}

TORVString TORVLocalSessionManager::GetCollationName(int32_t ID) {
  return Environment().GetCollationName(ID, GetCharacterSet());
}

bool TORVLocalSessionManager::IncludeInScans() { return !GetEngineManager()->IsServerEngineManager(); }

// The four server session calls here act on nothing; the user name comes back empty.
void TORVLocalSessionManager::DisconnectServerSession(int32_t /*SessionID*/) {}

void TORVLocalSessionManager::RemoveServerSession(int32_t /*SessionID*/) {}

void TORVLocalSessionManager::ResetServerSessionStatistics(int32_t /*SessionID*/) {}

TORVString TORVLocalSessionManager::GetServerSessionUserName(int32_t /*SessionID*/) { return TORVString(); }

void TORVLocalSessionManager::DoJobProgress(int32_t PercentDone, bool& Continue) {
  // Takes the same way as the handlers of CreateRoutineContext: the answer of SetProgress decides
  // whether the work goes on.
  Continue = SetProgress(PercentDone);
}

void TORVLocalSessionManager::DoJobStatusMessage(const TORVString& Msg, bool UserStatus) {
  StatusMessage(Msg, UserStatus);
}

void TORVLocalSessionManager::DoJobLogMessage(const TORVString& Msg) { LogMessage(Msg); }

// ---------------------------------------------------------------------------
// Login and users

bool TORVLocalSessionManager::GetLoggedIn() { return FCurrentUser != nullptr; }

void TORVLocalSessionManager::ClearLogin() {
  // Undoes a login completely, unlike Logout, which keeps the name for its log event.
  FCurrentUser = nullptr;
  FCurrentUserID = 0;
  FCurrentUserName.clear();
}

void TORVLocalSessionManager::Login(const TORVString& UserName, const TORVString& Password) {
  TORVUser* Locked = nullptr;
  try {
    // Held for the whole login, so the user found in the configuration is looked up, checked and
    // locked within one read.
    TORVObjectReadScope ReadScope(*FConfigManager);
    TORVString User = UserName;
    TORVString Pass = Password;
    // The first attempt goes without asking only when both name and password were given; an empty
    // password leads to DoLogin as well.
    bool Credentials = !User.empty() && !Pass.empty();
    bool Continue = true;
    int32_t Failures = 0;
    while (!GetLoggedIn()) {
      // DoLogin receives the name, the password and the continue flag by reference. Its result is
      // checked first, so missing credentials are reported ahead of an abort.
      if (!Credentials) Credentials = DoLogin(User, Pass, Continue);
      if (!Credentials) LoginError(ORV_LOGIN_INCORRECT_MSG);
      if (!Continue) LoginError(ORV_LOGIN_ABORTED_MSG);
      auto* Found = static_cast<TORVUser*>(FConfig->GetUsers().FindByName(User, false));
      // Set before the password is checked, so a refusal has to pass through ClearLogin below;
      // otherwise the loop's condition would take the user as logged in.
      FCurrentUser = Found;
      if (Found != nullptr && Found->Login(Pass)) {
        FCurrentUserID = Found->GetID();
        FCurrentUserName = Found->GetName();
        // Remembered only when the lock was really taken, so the handler below releases just that
        // lock. The shared lock stays until Logout.
        if (FLockManager->LockObject(Found, ltShared, -1)) Locked = Found;
        LogEvent(LogCategoryInformation, fcLoginToSession, 0, TORVString());
        break;
      }
      ClearLogin();
      // Wiping both makes the next round ask again instead of repeating the refused pair.
      User.clear();
      Pass.clear();
      Credentials = false;
      // The failure is counted before the comparison, so with a limit of 3 the third refusal
      // raises the error and there is no fourth question.
      if (++Failures >= MaximumLoginAttempts) LoginError(ORV_LOGIN_ATTEMPTS_MSG);
    }
  } catch (const std::exception& E) {
    // A login that fails at any point, its shared user lock included,
    // leaves nobody logged in.
    if (Locked != nullptr) FLockManager->UnlockAfterFailure(Locked, ltShared);
    ClearLogin();
    // Logged after the login was cleared, so the entry carries no user name. HandleException lets
    // nothing out, and the original exception is thrown on.
    HandleException(E, fcLoginToSession);
    throw;
  }
}

void TORVLocalSessionManager::Logout() {
  if (!GetLoggedIn()) return;
  try {
    // If this throws, FCurrentUser is still set and the session still counts as logged in.
    FLockManager->UnlockObject(FCurrentUser, ltShared);
    // Without its lock the user is logged out, even when the event below
    // cannot be written; the event still names the user.
    FCurrentUser = nullptr;
    LogEvent(LogCategoryInformation, fcLogoutFromSession, 0, TORVString());
  } catch (const std::exception& E) {
    HandleException(E, fcLogoutFromSession);
    throw;
  }
}

TORVString TORVLocalSessionManager::GetCurrentUserName() {
  // The bottom of the stack is the user from before the first switch. When user U pushes and
  // switches to the system user, this still answers U, while GetEffectiveUserName answers the
  // system user.
  if (FNumCurrentUsers > 0) {
    TORVUser* Bottom = FCurrentUsers[0];
    return Bottom != nullptr ? Bottom->GetName() : TORVString();
  }
  return GetEffectiveUserName();
}

TORVString TORVLocalSessionManager::GetEffectiveUserName() {
  return FCurrentUser != nullptr ? FCurrentUser->GetName() : TORVString();
}

void TORVLocalSessionManager::PushCurrentUser() {
  // FNumCurrentUsers is the depth, not the vector's size: the vector grows by one when needed and
  // keeps its slots after a pop. The first push resizes it to 1, stores at index 0 and makes the
  // depth 1.
  if (static_cast<int32_t>(FCurrentUsers.size()) <= FNumCurrentUsers) FCurrentUsers.resize(FNumCurrentUsers + 1);
  FCurrentUsers[FNumCurrentUsers++] = FCurrentUser;
  FCurrentUserName = GetCurrentUserName();
}

void TORVLocalSessionManager::PopCurrentUser() {
  // A pop without a push is ignored and leaves the current user alone.
  if (FNumCurrentUsers == 0) return;
  FCurrentUser = FCurrentUsers[--FNumCurrentUsers];
  FCurrentUsers[FNumCurrentUsers] = nullptr;
  // Worked out after the depth has changed, because the name depends on whether the stack is
  // empty.
  FCurrentUserName = GetCurrentUserName();
}

TORVUser* TORVLocalSessionManager::GetLastCurrentUser() {
  // The user who was in force just before the latest push, or null when no switch is under way.
  return FNumCurrentUsers > 0 ? FCurrentUsers[FNumCurrentUsers - 1] : nullptr;
}

void TORVLocalSessionManager::SetCurrentUser(TORVUser* User) {
  // Replaces the user whose rights count, without saving the earlier one; a temporary switch needs
  // PushCurrentUser first. While the stack holds anyone, the name below stays that of the bottom
  // user.
  FCurrentUser = User;
  FCurrentUserName = GetCurrentUserName();
}

bool TORVLocalSessionManager::SystemUser(TORVUser* User) {
  // Null asks about the current user. Without a user or a configuration, as in a closed session,
  // the answer is false.
  TORVUser* Check = User != nullptr ? User : FCurrentUser;
  return Check != nullptr && FConfig != nullptr && Check == FConfig->GetSystemUser();
}

bool TORVLocalSessionManager::AdministratorUser(TORVUser* EffectiveUser) {
  TORVUser* Check = EffectiveUser != nullptr ? EffectiveUser : FCurrentUser;
  return Check != nullptr && FConfig != nullptr && FConfig->IsAdministrator(Check);
}

// ---------------------------------------------------------------------------
// Guards

void TORVLocalSessionManager::LoginError(const TORVString& Reason) { RaiseError(ORV_LOGIN_ERROR, {Reason}); }

void TORVLocalSessionManager::NotLoggedInError(const TORVString& Text) {
  RaiseError(ORV_NOT_LOGGED_IN_ERROR, {Text});
}

void TORVLocalSessionManager::ConfigPathError(const TORVString& Text) { RaiseError(ORV_CONFIG_PATH_ERROR, {Text}); }

void TORVLocalSessionManager::AdministratorError(const TORVString& Text) {
  RaiseError(ORV_ADMINISTRATOR_ERROR, {Text});
}

void TORVLocalSessionManager::ReadOnlyError(const TORVString& Text) {
  RaiseError(ORV_READ_ONLY_ERROR, {u"configuration", FSettings->GetConfigName(), Text});
}

void TORVLocalSessionManager::PrivilegeError(const TORVString& Text) { RaiseError(ORV_PRIVILEGE_ERROR, {Text}); }

void TORVLocalSessionManager::CheckLoggedIn(const TORVString& Text) {
  if (!GetLoggedIn()) NotLoggedInError(Text);
}

void TORVLocalSessionManager::CheckConfigPath() {
  // A configuration in memory needs no path, so only one on disk is checked.
  if (!FSettings->GetConfigMemory() && FSettings->GetConfigPath().empty()) ConfigPathError(ORV_CONFIG_PATH_EMPTY_MSG);
}

void TORVLocalSessionManager::CheckAdministrator(const TORVString& Text) {
  // A session without a user is refused in the same way as a user who is no administrator.
  if (FCurrentUser == nullptr || !FConfig->IsAdministrator(FCurrentUser)) AdministratorError(Text);
}

void TORVLocalSessionManager::CheckNotReadOnly(const TORVString& Text) {
  // Without a configuration there is nothing to be read-only, and the check passes.
  if (FConfig != nullptr && FConfig->GetReadOnly()) ReadOnlyError(Text);
}

void TORVLocalSessionManager::CheckPrivilege(TORVPrivilegedConfigObject* Object, TORVPrivilegeNumber PrivilegeToCheck,
                                             const TORVString& Text) {
  // The user in force is checked, so rights follow a switch made with SetCurrentUser and not the
  // name shown for the session.
  if (!Object->CheckPrivilege(FCurrentUser, PrivilegeToCheck)) PrivilegeError(Text);
}

// ---------------------------------------------------------------------------
// Log events

void TORVLocalSessionManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                                       const TORVString& EventDescription) {
  // The shared event is written only when PrepareLogEvent has filled it; a category that is
  // switched off costs no file access.
  if (PrepareLogEvent(EventCategory, EventFunctionCode, EventErrorCode, EventDescription))
    FLogManager->LogEvent(*FEvent);
}

bool TORVLocalSessionManager::PrepareLogEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                              int32_t EventErrorCode, const TORVString& EventDescription) {
  // Both codes count as warnings whatever category the caller gave. The change comes before the
  // filter, so with only errors switched on such an event is not logged.
  if (EventErrorCode == ORV_ROW_MODIFIED_ERROR.Code || EventErrorCode == ORV_ROW_VISIBILITY_ERROR.Code)
    EventCategory = LogCategoryWarning;
  if (EventCategory < 0 || EventCategory > LogCategoryError ||
      !CategorySet(FSettings->GetLogCategories(), EventCategory))
    return false;
  // Tested after the filter, so an event of a category that is switched off passes quietly even
  // without an open session.
  if (FEvent == nullptr) throw std::logic_error("A log event needs an open session");
  FEvent->SetCategory(EventCategory);
  FEvent->SetFunctionCode(EventFunctionCode);
  FEvent->SetErrorCode(EventErrorCode);
  FEvent->SetDescription(EventDescription);
  FEvent->SetDateTime(CurrentTimeStamp(false));
  AssignLogEvent();
  return true;
}

void TORVLocalSessionManager::AssignLogEvent() {
  TORVEngineManager* Engine = GetEngineManager();
  FEvent->SetVersion(Engine->GetVersion());
  FEvent->SetBuild(Engine->GetBuildNumber());
  // Leaves out the first three characters of the engine type: "abcdef" would give "def".
  FEvent->SetProductType(TORVString(EngineTypeString).substr(3));
  // The stored name and not the current user's, since Logout has already cleared that user when it
  // writes its event.
  FEvent->SetUserName(FCurrentUserName);
  FEvent->SetProcessName(GetProcessName());
  FEvent->SetThreadID(Environment().GetThreadID());
  FEvent->SetSessionID(GetHandle());
  FEvent->SetSessionName(GetName());
  FEvent->SetSessionDescription(GetDescription());
}

void TORVLocalSessionManager::HandleException(const std::exception& Exception, int32_t EventFunctionCode) noexcept {
  // Callers are often inside a catch block and throw their own exception on afterwards, so a
  // failure to write the log must not take its place.
  WhileUnwinding([&] {
    // Errors can come before the event object is made or after it is freed; they are then not
    // logged.
    if (FEvent == nullptr) return;
    if (const auto* Engine = dynamic_cast<const EORVException*>(&Exception)) {
      // Row lock errors are left out of the log.
      if (Engine->ErrorCode() == ORV_ROW_LOCK_ERROR.Code) return;
      LogEvent(LogCategoryError, EventFunctionCode, Engine->ErrorCode(), Engine->ErrorMsg());
    } else {
      // An exception from outside the engine has no code of its own, so it gets the common foreign
      // code, and its text is converted from UTF-8.
      LogEvent(LogCategoryError, EventFunctionCode, ORV_FOREIGN_ERROR_CODE, Utf8ToString(Exception.what()));
    }
  });
}

}  // namespace orv
