// The session manager of a local session: it logs in, opens databases and
// runs every statement of its session in this process, through one
// evaluator of its own (local/orvlocaleval.h). Beside it, the three
// managers of the configuration files that a session owns, and the
// session's own copy of the engine settings.
//
// Life and login:
// 1. CreateSessionManager registers the session with the engine and copies the
//    engine's settings; the copy may change until Open and refuses changes
//    (408) while open.
// 2. Open initializes the working objects (evaluator and its context,
//    compression manager, parser, validater, builder, the configuration tree,
//    the three file managers and the log event record), then opens the lock,
//    configuration and log files. What most sessions never read is made on
//    its first use instead: the configuration's data types and collations,
//    and the session's own "Configuration" database with its tables. Any
//    failure undoes all of it and leaves the session closed and
//    uninitialized: initialized exactly while open.
// 3. Login holds the configuration's read lock throughout, finds the user,
//    checks the password, takes a shared lock on the user in the configuration
//    lock file and writes one information event. Without usable values it asks
//    the session's login handler, at most three tries in all. Any failure
//    leaves nobody logged in and is logged before it passes on. Logged in
//    exactly while the effective user is set and the session holds that user's
//    shared lock, which is what makes DROP USER and RENAME USER wait.
// 4. Logout releases the user lock; Close logs out (a failure there leaves the
//    session open), closes or, for an isolated in-memory configuration, drops
//    the files (named under "<process>/<handle>/<session>/"), and frees the
//    working objects. FreeSessionManager closes an open session while it is
//    still registered and never raises.
//
// The session owns its settings copy, every working object, and its database
// managers in a handle table (each database container keeps its manager's
// handle); closing the session force-closes and frees them before its own files
// close, since their lock slots are the configuration's. PushCurrentUser and
// PopCurrentUser pair through TORVCurrentUserScope; while the stack is not
// empty the session's user name (and every log header) is the bottom entry, the
// user who logged in. HandleException never raises. A user's or role's
// dependencies, renames and drops reach every database's catalog by opening the
// database for the walk and closing it again.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvtype.h"
#include "catalog/orvprivilege.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvdigest.h"
#include "core/orvlocktype.h"
#include "core/orvopstatus.h"
#include "eval/orvloadupdates.h"
#include "exec/orvcursorcache.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocalsnapshot.h"
#include "local/orvprivilegedobject.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvlockmgr.h"
#include "storage/orvlogmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

class TORVCachedUpdatesManager;
class TORVCatalog;
class TORVCompressionManager;
class TORVConfig;
class TORVConfigObject;
struct TORVConfigObjectsClass;
class TORVDatabaseContainer;
class TORVHandleObjects;
class TORVJob;
class TORVStringsList;
class TORVLocalDatabaseManager;
class TORVEvaluatorContext;
class TORVExprBuilder;
class TORVExprParser;
class TORVExprValidater;
class TORVLocalExecutionEvaluator;
class TORVLocalExprEvaluator;
class TORVLocalSessionManager;
class TORVLockableConfigObject;
class TORVLog;
class TORVMigrator;
class TORVModule;
class TORVPrivilegedConfigObject;
class TORVRole;
class TORVStore;
class TORVTableFileManager;
class TORVTableManager;
class TORVTextFilter;
class TORVUser;
class TORVWordGenerator;

// The engine settings as one session sees them: copied from the engine at
// creation, changeable until the session opens.
class TORVLocalSessionEngineManagerSettings : public TORVEngineManagerSettings {
 public:
  TORVLocalSessionEngineManagerSettings(TORVEngineManager* EngineManager, TORVLocalSessionManager* SessionManager)
      : TORVEngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

  void CheckNotOpened(const TORVString& Operation) override;

 private:
  TORVLocalSessionManager* FSessionManager;
};

// The configuration's lock file as one session holds it; the session's
// slot stays here between a close and the next open.
class TORVConfigLockManager : public TORVLockManager {
 public:
  // Configuration, log, 4096 users, 4096 jobs, 4096 stores, 1024 modules.
  static constexpr int32_t ConfigLockIndexes = 13316;

  TORVConfigLockManager(TORVConfig* Config, TORVLocalSessionManager* SessionManager, TORVFileManager* FileManager);

  TORVString GetFullFileName() override;
  // Every session open opens the file and its close closes it.
  bool GetKeepFileWhenIdle() override { return true; }
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }
  int32_t GetTotalLockIndexes() override { return ConfigLockIndexes; }

 protected:
  TORVLocalSessionManager* FSessionManager;

 private:
  int32_t FSessionLockSlot = 0;
};

// The configuration file. It is always encrypted, with the digests of the
// session's settings.
class TORVConfigManager : public TORVConfigObjectManager {
 public:
  TORVConfigManager(TORVConfig* Config, TORVLocalSessionManager* SessionManager, TORVFileManager* FileManager,
                    TORVLockManager* LockManager);

  TORVString GetFullFileName() override;
  // Every session open opens the file and its close closes it.
  bool GetKeepFileWhenIdle() override { return true; }
  TORVString GetFullBackupCopyFileName() override;
  const TORVDigest& GetMasterSignatureDigest() override;
  bool ValidateMasterSignatureDigest(const TORVDigest& Digest) override;
  bool GetMasterEncrypted() override { return true; }
  const TORVDigest& GetMasterPasswordDigest() override;
  // The engine's: every session open reads the whole file.
  TORVDecipherCache* GetDecipherCache() override;

 private:
  TORVLocalSessionManager* FSessionManager;
};

class TORVLocalLogManager : public TORVLogManager {
 public:
  TORVLocalLogManager(TORVLog* Log, TORVLocalSessionManager* SessionManager, TORVFileManager* FileManager,
                      TORVLockManager* LockManager);

  TORVString GetFullFileName() override;
  // Every session open opens the file and its close closes it.
  bool GetKeepFileWhenIdle() override { return true; }

 private:
  TORVLocalSessionManager* FSessionManager;
};

// A local session.
//
// Life: construct through CreateSessionManager and free through
// FreeSessionManager. Open initializes the working objects (evaluator,
// compilers, configuration tree, the three file managers, the log event)
// and opens the lock, configuration and log files; Close logs out, closes
// them and frees the working objects. A failed Open leaves the session
// closed and uninitialized. Freeing an open session closes it first, while
// it is still registered (its file names carry its handle), and never
// raises.
//
// Users: FCurrentUser is the effective user (nil when logged out).
// PushCurrentUser saves it on FCurrentUsers before work that runs as
// System; GetCurrentUserName answers the bottom of that stack while it is
// not empty, so the log header and the session's user name stay the user
// who logged in. Pushes and pops pair through TORVCurrentUserScope.
//
// A logged-in session holds a shared lock on its user in the
// configuration lock file: DROP USER and RENAME USER need the user's
// exclusive lock and so fail while anyone is logged in as that user.
//
// One thread uses a session at a time (the engine's session lock); there
// are no locks of its own here.
class TORVLocalSessionManager : public TORVEngineSessionManager,
                                public TORVCursorUpdatesCacheOwner,
                                public TORVStaticCursorKitOwner {
 public:
  // The product type of the log header: the engine type from its fourth
  // character on.
  static constexpr char16_t EngineTypeString[] = u"ORVQUANDRIX";
  static constexpr int32_t MaximumLoginAttempts = 3;

  TORVLocalSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
  ~TORVLocalSessionManager() override;

  // Closes the session, dropping any failure, then leaves the engine.
  void BeforeDestruction() override;

  // Slot order of the virtuals this class introduces.
  virtual void AssignLogEvent();
  [[noreturn]] virtual void LoginError(const TORVString& Reason);
  [[noreturn]] virtual void NotLoggedInError(const TORVString& Text);
  virtual bool GetLoggedIn();
  virtual void CheckLoggedIn(const TORVString& Text);
  [[noreturn]] virtual void ConfigPathError(const TORVString& Text);
  virtual std::unique_ptr<TORVConfigLockManager> CreateConfigLockManager();
  virtual void CheckConfigPath();
  [[noreturn]] virtual void AdministratorError(const TORVString& Text);
  [[noreturn]] virtual void ReadOnlyError(const TORVString& Text);
  [[noreturn]] virtual void PrivilegeError(const TORVString& Text);
  // The statements on other server sessions; outside the server they do
  // nothing.
  virtual void DisconnectServerSession(int32_t SessionID);
  virtual void RemoveServerSession(int32_t SessionID);
  virtual void ResetServerSessionStatistics(int32_t SessionID);
  // The user logged in on that server session; empty outside the server,
  // for no such session, or for one nobody is logged in on.
  virtual TORVString GetServerSessionUserName(int32_t SessionID);
  virtual void InternalOpen();
  virtual void InternalClose();

  int32_t GetCharacterSet() override;
  TORVString GetCurrentUserName() override;
  uint32_t GetProgressTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  TORVString GetCollationName(int32_t ID) override;
  // Nothing when open. Initialize, the base Open, then InternalOpen; a
  // failure undoes all three and passes on.
  void Open(const TORVString& SessionProcessName, const TORVString& SessionName,
            const TORVString& SessionDescription) override;
  // Nothing when closed. A failing Logout leaves the session open;
  // otherwise the files close and the working objects go, whatever fails.
  void Close() override;
  // Holds the configuration's read lock throughout. Any failure leaves the
  // session logged out and is logged (function 3) before it passes on.
  void Login(const TORVString& UserName, const TORVString& Password) override;
  // Nothing when logged out. A failure is logged (function 4) and leaves
  // the user logged in.
  void Logout() override;
  TORVDatabaseManager* OpenDatabase(const TORVString& DatabaseName, TORVLockType DatabaseLockType) override;
  TORVStoreManager* OpenStore(const TORVString& StoreName, TORVLockType StoreLockType, bool LocalOnly) override;
  // Frees the idle cached managers of the database named, when this
  // session has it open, or of every open database for an empty name
  // (orvlocaldbprepare.cpp).
  void FreeCachedStatementManagers(const TORVString& DatabaseName) override;
  void FreeCachedProcedureManagers(const TORVString& DatabaseName) override;
  // True unless the engine is the server's.
  bool IncludeInScans() override;

  // The name of the effective user; empty when there is none.
  TORVString GetEffectiveUserName();
  void PushCurrentUser();
  // Nothing on an empty stack.
  void PopCurrentUser();
  // The user on whose behalf System work runs; nil on an empty stack.
  TORVUser* GetLastCurrentUser();
  void SetCurrentUser(TORVUser* User);
  // User, or the effective user when User is nil.
  bool SystemUser(TORVUser* User);
  bool AdministratorUser(TORVUser* EffectiveUser);

  void CheckAdministrator(const TORVString& Text);
  void CheckNotReadOnly(const TORVString& Text);
  // PrivilegeToCheck: 0 Select .. 10 Execute.
  void CheckPrivilege(TORVPrivilegedConfigObject* Object, TORVPrivilegeNumber PrivilegeToCheck, const TORVString& Text);

  // Categories 0 information, 1 warning, 2 error. Codes 1008 and 1010 are
  // always warnings; a category outside the LogCategories setting is
  // dropped.
  virtual void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                        const TORVString& EventDescription);
  // Logs Exception as an error event; the caller raises it again. A
  // failure to write the event is dropped, so that the caller's error is
  // the one that passes on.
  void HandleException(const std::exception& Exception, int32_t EventFunctionCode) noexcept;

  void LoadConfigDataTypes();
  void LoadConfigCollations();

  // Status messages: status 0 the operation starts, 1 it did not
  // complete, 2 it completed; any other status sends nothing.
  void CreateStatus(TORVOperationStatus Status, TORVConfigObject* Object);
  void AlterStatus(TORVOperationStatus Status, TORVConfigObject* Object, const TORVString& Detail);
  void DropStatus(TORVOperationStatus Status, TORVConfigObject* Object);
  void RenameStatus(TORVOperationStatus Status, TORVConfigObject* Object);
  void EmptyStatus(TORVOperationStatus Status, TORVConfigObject* Table);
  void VerifyStatus(TORVOperationStatus Status, TORVConfigObject* Object, const TORVString& Detail);
  void OptimizeStatus(TORVOperationStatus Status, TORVConfigObject* Table);
  void ImportStatus(TORVOperationStatus Status, TORVConfigObject* Table);
  void ExportStatus(TORVOperationStatus Status, TORVConfigObject* Table);
  void BackupStatus(TORVOperationStatus Status, TORVConfigObject* Database);
  void RestoreStatus(TORVOperationStatus Status, TORVConfigObject* Database);
  void MigrateStatus(TORVOperationStatus Status, TORVConfigObject* Database);
  void PublishStatus(TORVOperationStatus Status, TORVConfigObject* Database);
  void UnpublishStatus(TORVOperationStatus Status, TORVConfigObject* Database);
  void SaveUpdatesStatus(TORVOperationStatus Status, TORVConfigObject* Database);
  void LoadUpdatesStatus(TORVOperationStatus Status, TORVConfigObject* Database);
  void CompareStatus(TORVOperationStatus Status, TORVConfigObject* Database, TORVConfigObject* TargetDatabase);

  // The database administration the statements call. Each checks the
  // session, the user's rights and the database's state, does the work
  // through the database's manager and reports its status messages. An
  // empty table list means every table.
  virtual void BackupDatabase(const TORVString& DatabaseName, const TORVString& BackupName,
                              const TORVString& StoreName, const TORVStringsArray& TablesToBackup,
                              const TORVString& BackupDescription, int32_t BackupCompression, bool BackupCatalog,
                              bool BackupCatalogOnly, bool BackupUpdates);
  virtual void RestoreDatabase(const TORVString& DatabaseName, const TORVString& BackupName,
                               const TORVString& StoreName, const TORVStringsArray& TablesToRestore,
                               bool RestoreCatalog, bool RestoreCatalogOnly, bool ResetPublishedTables);
  // PublishBy: 0 by column, 1 by row.
  virtual void PublishDatabase(const TORVString& DatabaseName, const TORVStringsArray& TablesToPublish,
                               int32_t PublishBy);
  virtual void UnpublishDatabase(const TORVString& DatabaseName, const TORVStringsArray& TablesToUnpublish);
  virtual void SaveDatabaseUpdates(const TORVString& DatabaseName, const TORVString& UpdatesName,
                                   const TORVString& StoreName, const TORVStringsArray& TablesToSave,
                                   bool RemoveUpdates, const TORVString& UpdatesDescription,
                                   int32_t UpdatesCompression, bool OnlyIfNotEmpty);
  virtual void LoadDatabaseUpdates(const TORVString& DatabaseName, const TORVString& UpdatesName,
                                   const TORVString& StoreName, const TORVStringsArray& TablesToLoad,
                                   TORVLoadUpdatesOptions LoadOptions);
  virtual void CompareDatabase(const TORVString& DatabaseName, const TORVString& TargetDatabaseName,
                               char16_t StatementTerminator);
  void CopyFileStatus(TORVOperationStatus Status, TORVConfigObject* Store, const TORVString& FileName);
  void RenameFileStatus(TORVOperationStatus Status, TORVConfigObject* Store, const TORVString& FileName);
  void DeleteFileStatus(TORVOperationStatus Status, TORVConfigObject* Store, const TORVString& FileName);
  void GrantPrivilegeStatus(TORVOperationStatus Status, TORVConfigObject* Object, const TORVString& PrivilegeName);
  void RevokePrivilegeStatus(TORVOperationStatus Status, TORVConfigObject* Object, const TORVString& PrivilegeName);
  // The role is named first.
  void GrantRoleStatus(TORVOperationStatus Status, TORVConfigObject* User, TORVConfigObject* Role);
  void RevokeRoleStatus(TORVOperationStatus Status, TORVConfigObject* User, TORVConfigObject* Role);
  void SetStatus(const TORVString& What);
  void ResetStatus(TORVConfigObject* Object);
  void EnableStatus(TORVConfigObject* Object);
  void DisableStatus(TORVConfigObject* Object);
  void EnableTableStatus(TORVConfigObject* Object, const TORVString& What);
  void DisableTableStatus(TORVConfigObject* Object, const TORVString& What);
  // ElapsedTime in milliseconds, shown in seconds.
  void ExecuteStatus(TORVOperationStatus Status, TORVConfigObject* Statement, int32_t AffectedRows, bool ShowRows,
                     uint32_t ElapsedTime, bool ShowTime);
  static TORVString RepairResult(bool Fixed);

  TORVLocalSessionEngineManagerSettings& GetSettings() const { return *FSettings; }
  bool GetInitialized() const { return FInitialized; }
  bool GetCreateConfigInformation() const { return FCreateConfigInformation; }
  TORVConfig* GetConfig() const { return FConfig.get(); }
  TORVConfigLockManager* GetLockManager() const { return FLockManager.get(); }
  TORVConfigManager* GetConfigManager() const { return FConfigManager.get(); }
  TORVFileManager* GetConfigFileManager() const { return FConfigFileManager; }
  TORVLogManager* GetLogManager() const { return FLogManager.get(); }
  TORVCompressionManager* GetCompressionManager() const { return FCompressionManager.get(); }
  TORVLocalExprEvaluator* GetEvaluator() const { return FEvaluator.get(); }
  // Query execution's view of this session, which the prepared statements
  // of its databases run through; the evaluator's execution.
  TORVLocalExecutionEvaluator& GetExecution() const { return *FExecution; }
  TORVEvaluatorContext* GetContext() const { return FContext.get(); }
  TORVUser* GetCurrentUser() const { return FCurrentUser; }
  int32_t GetCurrentUserID() const { return FCurrentUserID; }
  const TORVString& GetBackupsStore() const { return FBackupsStore; }
  const TORVString& GetFilesStore() const { return FFilesStore; }
  const TORVString& GetUpdatesStore() const { return FUpdatesStore; }
  const TORVString& GetMigrator() const { return FMigrator; }
  const TORVString& GetInformationCollation() const { return FInformationCollation; }
  int32_t GetInformationCollationID() const { return FInformationCollationID; }

  // FileName as the configuration files of this session are named: under
  // the configuration path on disk; in memory with session isolation under
  // "<process>/<handle>/<session>/"; else bare.
  TORVString GetConfigFileName(const TORVString& FileName);
  // The manager of Database in this session, made closed on first use and
  // kept until the database is removed or the session closes.
  TORVLocalDatabaseManager* GetDatabaseManager(TORVDatabaseContainer* Database);
  // Frees Database's manager, if it has one.
  void RemoveDatabaseManager(TORVDatabaseContainer* Database);
  // The configuration's removal event: a removed database or store frees
  // its manager, a removed table leaves its database's table managers.
  void ObjectRemoved(TORVConfigObject* ConfigObject);
  // Every database's Reset, then, in a second pass over the list, every
  // database's ResetCursors.
  void ResetDatabaseManagers();
  // Close(True) on every database manager; the first failure passes on
  // once every one was closed.
  void CloseDatabaseManagers();
  void FreeDatabaseManagers() noexcept;
  int32_t GetDatabaseManagerCount() const;
  TORVHandleObjects& GetDatabaseManagers() const { return *FDatabaseManagers; }
  // The manager that holds Handle, nil when none; a client naming the
  // pending Configuration database's handle makes it first, as every other
  // road to it does.
  TORVLocalDatabaseManager* FindDatabaseManagerByHandle(int32_t Handle);

  // Stores (orvlocalstore.cpp). A store's manager is made closed on first
  // use, kept in the session's store-manager list under the handle the
  // store object keeps, and reused for every open of the store.
  TORVStoreManager* GetStoreManager(TORVStore* Store);
  // Frees Store's manager, if it has one.
  void RemoveStoreManager(TORVStore* Store);
  // Close(True) on every store manager; the first failure passes on once
  // every one was closed.
  void CloseStoreManagers();
  void FreeStoreManagers() noexcept;
  // The configuration's "__Temp_Files" store, opened shared while the
  // session is open.
  void OpenTemporaryStore();
  void CloseTemporaryStore();
  TORVStoreManager* GetTemporaryStoreManager() const { return FTemporaryStoreManager; }
  // A local store manager; a session that reaches other servers makes
  // remote ones.
  virtual TORVStoreManager* CreateStoreManager(TORVStore* Store);
  [[noreturn]] virtual void StoreError(TORVStore* Store, const TORVString& Msg);
  [[noreturn]] virtual void RemoteStoreError(TORVStore* Store);
  [[noreturn]] virtual void StoreReadError(TORVStore* Store, const TORVString& FileName);
  [[noreturn]] virtual void StoreWriteError(TORVStore* Store, const TORVString& FileName);
  // The manager's Close(False); the variable keeps its value when that
  // raises.
  void CloseStore(TORVStoreManager*& StoreManagerToClose) override;
  // DestStoreName empty or the source's name (in any letter case) copies
  // within one store; across stores the file moves in pieces with
  // progress, and a cancelled copy leaves no target.
  virtual void CopyStoreFile(const TORVString& SourceStoreName, const TORVString& SourceFileName,
                             const TORVString& DestFileName, const TORVString& DestStoreName);
  virtual void RenameStoreFile(const TORVString& StoreName, const TORVString& FileName,
                               const TORVString& NewFileName);
  virtual void DeleteStoreFile(const TORVString& StoreName, const TORVString& FileName);
  // An empty name clears the setting; any other must name a store the
  // current user may see.
  virtual void SetBackupsStore(const TORVString& StoreName);
  virtual void SetUpdatesStore(const TORVString& StoreName);
  virtual void SetFilesStore(const TORVString& StoreName);

  // Grants and revokes on databases and stores, roles, jobs and the
  // session's information collation and migrator: what the statements of
  // those names call. PrivilegeToGrant 11 grants every privilege.
  virtual void GrantPrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                              TORVPrivilegedConfigObjectType ObjectType, TORVPrivilegeNumber PrivilegeToGrant);
  virtual void RevokePrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                               TORVPrivilegedConfigObjectType ObjectType, TORVPrivilegeNumber PrivilegeToRevoke);
  virtual void GrantRole(const TORVString& UserName, const TORVString& RoleName);
  virtual void RevokeRole(const TORVString& UserName, const TORVString& RoleName);
  virtual void ResetJob(const TORVString& JobName);
  // An empty name goes back to the default collation.
  virtual void SetInformationCollation(const TORVString& CollationName);
  virtual void SetMigrator(const TORVString& MigratorName);

  // "<process>/<handle>/<session>/", fixed at Open.
  const TORVString& GetSessionFolder() const { return FSessionFolder; }

  // The session's own "Configuration" database, in memory under the
  // session's folder and seen by nobody else. Open gives it its manager
  // (and handle) at once but opens it shared and makes its tables only on
  // its first use (GetConfigDatabaseManager, or any manager lookup of its
  // container): most sessions never read it, and until then nothing can
  // tell it apart from one made at Open, since its tables start not loaded
  // either way. Close closes and drops it when it was made.
  void OpenConfigDatabase();
  // Close(True) on it; nothing when it has no manager.
  void CloseConfigDatabase();
  // Drops its files as the System user; nothing when it has no manager or
  // was never made.
  void DropConfigDatabase();
  // Makes the database first when it is still pending.
  TORVLocalDatabaseManager* GetConfigDatabaseManager() {
    MakeConfigDatabase();
    return FConfigDatabaseManager;
  }

  // The configuration's catalog events, through which renaming, dropping
  // and finding the dependencies of a user or role reach every database's
  // catalog: each Begin opens the database (shared) and takes the catalog
  // file's read or update lock; each end gives the lock back and closes
  // the database again, whatever the other step did.
  void BeginReadCatalog(TORVDatabaseContainer* Database);
  void EndReadCatalog(TORVDatabaseContainer* Database);
  void BeginUpdateCatalog(TORVDatabaseContainer* Database);
  void CancelUpdateCatalog(TORVDatabaseContainer* Database);
  void EndUpdateCatalog(TORVDatabaseContainer* Database);

  // Configuration DDL on databases and stores (orvlocalconfigddl.cpp).
  // A Begin member leaves the configuration
  // update open (ALTER STORE also the store's exclusive lock) until its End
  // or Cancel member; a caller whose filling or End raises calls the Cancel
  // member with the same object and raises again. Updates do not nest: DDL
  // begun inside an open update joins it, and the first End or Cancel ends
  // both. A new object is the caller's until its End added it.
  virtual TORVDatabaseContainer* BeginCreateDatabase(const TORVString& NewDatabaseName);
  virtual void EndCreateDatabase(TORVDatabaseContainer* NewDatabase);
  virtual void CancelCreateDatabase(TORVDatabaseContainer* NewDatabase);
  virtual TORVDatabaseContainer* BeginAlterDatabase(const TORVString& ExistingDatabaseName);
  // NewDatabase is a separate definition built by the caller; it is freed
  // and the variable cleared by this member when it completes, else by
  // CancelAlterDatabase.
  virtual void EndAlterDatabase(TORVDatabaseContainer* ExistingDatabase, TORVDatabaseContainer*& NewDatabase);
  // ExistingDatabase is nil when BeginAlterDatabase did not find it.
  virtual void CancelAlterDatabase(TORVDatabaseContainer* ExistingDatabase, TORVDatabaseContainer*& NewDatabase);
  virtual void DropDatabase(const TORVString& DatabaseName, bool KeepContents);
  virtual void RenameDatabase(const TORVString& ExistingDatabaseName, const TORVString& NewDatabaseName);
  // Close(False); the variable is cleared even when the close raises, and
  // the manager stays for the session's next open.
  void CloseDatabase(TORVDatabaseManager*& DatabaseManagerToClose) override;
  virtual TORVStore* BeginCreateStore(const TORVString& NewStoreName);
  virtual void EndCreateStore(TORVStore* NewStore);
  virtual void CancelCreateStore(TORVStore* NewStore);
  virtual TORVStore* BeginAlterStore(const TORVString& ExistingStoreName);
  virtual void EndAlterStore(TORVStore* ExistingStore);
  // ExistingStore is nil when BeginAlterStore did not find it.
  virtual void CancelAlterStore(TORVStore* ExistingStore);
  // The store manager drops the store's files unless KeepContents.
  virtual void DropStore(const TORVString& StoreName, bool KeepContents);
  // Neither the store's folder nor its files change.
  virtual void RenameStore(const TORVString& ExistingStoreName, const TORVString& NewStoreName);

  // The configuration objects' DDL. A Begin checks the session, the
  // user's rights and read-only state, starts the configuration update and
  // answers the new (not yet added) or the existing object; End adds or
  // replaces it and stores the change; Cancel ends the update, freeing an
  // object Begin made. The statement routines call exactly one of End and
  // Cancel after a Begin that returned. Each reports its status messages.
  virtual TORVUser* BeginCreateUser(const TORVString& NewUserName);
  virtual void EndCreateUser(TORVUser* NewUser);
  virtual void CancelCreateUser(TORVUser* NewUser);
  virtual TORVUser* BeginAlterUser(const TORVString& ExistingUserName);
  virtual void EndAlterUser(TORVUser* ExistingUser);
  virtual void CancelAlterUser(TORVUser* ExistingUser);
  virtual void DropUser(const TORVString& UserName);
  virtual void RenameUser(const TORVString& ExistingUserName, const TORVString& NewUserName);
  virtual TORVRole* BeginCreateRole(const TORVString& NewRoleName);
  virtual void EndCreateRole(TORVRole* NewRole);
  virtual void CancelCreateRole(TORVRole* NewRole);
  virtual TORVRole* BeginAlterRole(const TORVString& ExistingRoleName);
  virtual void EndAlterRole(TORVRole* ExistingRole);
  virtual void CancelAlterRole(TORVRole* ExistingRole);
  virtual void DropRole(const TORVString& RoleName);
  virtual void RenameRole(const TORVString& ExistingRoleName, const TORVString& NewRoleName);
  virtual TORVJob* BeginCreateJob(const TORVString& NewJobName);
  virtual void EndCreateJob(TORVJob* NewJob);
  virtual void CancelCreateJob(TORVJob* NewJob);
  virtual TORVJob* BeginAlterJob(const TORVString& ExistingJobName);
  virtual void EndAlterJob(TORVJob* ExistingJob);
  virtual void CancelAlterJob(TORVJob* ExistingJob);
  virtual void DropJob(const TORVString& JobName);
  virtual void RenameJob(const TORVString& ExistingJobName, const TORVString& NewJobName);
  virtual TORVModule* BeginCreateModule(const TORVString& NewModuleName);
  virtual void EndCreateModule(TORVModule* NewModule);
  virtual void CancelCreateModule(TORVModule* NewModule);
  virtual TORVModule* BeginAlterModule(const TORVString& ExistingModuleName);
  virtual void EndAlterModule(TORVModule* ExistingModule);
  virtual void CancelAlterModule(TORVModule* ExistingModule);
  virtual void DropModule(const TORVString& ModuleName);
  virtual void RenameModule(const TORVString& ExistingModuleName, const TORVString& NewModuleName);
  virtual TORVTextFilter* BeginCreateTextFilter(const TORVString& NewTextFilterName);
  virtual void EndCreateTextFilter(TORVTextFilter* NewTextFilter);
  virtual void CancelCreateTextFilter(TORVTextFilter* NewTextFilter);
  virtual TORVTextFilter* BeginAlterTextFilter(const TORVString& ExistingTextFilterName);
  virtual void EndAlterTextFilter(TORVTextFilter* ExistingTextFilter);
  virtual void CancelAlterTextFilter(TORVTextFilter* ExistingTextFilter);
  virtual void DropTextFilter(const TORVString& TextFilterName);
  virtual void RenameTextFilter(const TORVString& ExistingTextFilterName, const TORVString& NewTextFilterName);
  virtual TORVWordGenerator* BeginCreateWordGenerator(const TORVString& NewWordGeneratorName);
  virtual void EndCreateWordGenerator(TORVWordGenerator* NewWordGenerator);
  virtual void CancelCreateWordGenerator(TORVWordGenerator* NewWordGenerator);
  virtual TORVWordGenerator* BeginAlterWordGenerator(const TORVString& ExistingWordGeneratorName);
  virtual void EndAlterWordGenerator(TORVWordGenerator* ExistingWordGenerator);
  virtual void CancelAlterWordGenerator(TORVWordGenerator* ExistingWordGenerator);
  virtual void DropWordGenerator(const TORVString& WordGeneratorName);
  virtual void RenameWordGenerator(const TORVString& ExistingWordGeneratorName, const TORVString& NewWordGeneratorName);
  virtual TORVMigrator* BeginCreateMigrator(const TORVString& NewMigratorName);
  virtual void EndCreateMigrator(TORVMigrator* NewMigrator);
  virtual void CancelCreateMigrator(TORVMigrator* NewMigrator);
  virtual TORVMigrator* BeginAlterMigrator(const TORVString& ExistingMigratorName);
  virtual void EndAlterMigrator(TORVMigrator* ExistingMigrator);
  virtual void CancelAlterMigrator(TORVMigrator* ExistingMigrator);
  virtual void DropMigrator(const TORVString& MigratorName);
  virtual void RenameMigrator(const TORVString& ExistingMigratorName, const TORVString& NewMigratorName);
  // -1 leaves a limit as it is.
  virtual void EnableStatementLogging(int32_t MinStatementExecutionTime, int32_t MaxLoggedStatements);
  virtual void DisableStatementLogging();
  // Marks the "Jobs" configuration table for reload.
  virtual void ResetJobsTable();
  // Error 202 naming Module, with Text as the detail.
  [[noreturn]] virtual void ModuleError(TORVModule* Module, const TORVString& Text);

  // Running jobs (orvlocaljobddl.cpp). The scheduling session chooses,
  // starts and stops them: a started job holds its exclusive lock in the
  // configuration lock file until it is stopped, so that no session or
  // process alters, drops, renames, resets or starts it meanwhile. Enabled,
  // in progress and the failure count live in that session's memory only.
  virtual void EnableJob(const TORVString& JobName);
  virtual void EnableJobs();
  virtual void DisableJob(const TORVString& JobName);
  virtual void DisableJobs();
  // False for a name that no job has.
  virtual bool JobEnabled(const TORVString& JobName);
  // The jobs enabled, idle, of JobCategory (empty: any) and due now.
  virtual void GetJobsToExecute(TORVStringsList& JobNames, const TORVString& JobCategory, bool IsStartup);
  virtual void StartJob(const TORVString& JobName);
  // The job is unlocked and idle afterwards whether or not the write of a
  // successful run's time succeeded; a failed write is raised after that.
  virtual void StopJob(const TORVString& JobName, bool JobSuccess, int32_t JobRetries);
  virtual void GetJobDetails(const TORVString& JobName, TORVString& JobDescription, TORVString& JobUserName);
  // Runs the job's routine on the Configuration database in a context of
  // its own, without the configuration's read lock.
  virtual void ExecuteJob(const TORVString& JobName);
  // --- Snapshots of the session (orvlocalsnapshot.cpp) ---
  // Whoever loads the system tables that show sessions takes a snapshot,
  // copies its entries into rows and frees it in all cases. Another
  // session's snapshot is taken and freed only while the engine's session
  // table holds that session locked; no lock is taken here. The arrays
  // grow in blocks of 256 entries and keep their capacity, so that
  // repeated loads do not reallocate them.
  //
  // Appends one entry per lock held on the objects of every database
  // open in the session (not the configuration database), then one per
  // row lock of its open stored tables.
  void GetLocks();
  // Frees the entries, last first; the capacity stays.
  void FreeLocks();
  // Appends one entry per open file of those tables: rows, indexes, then
  // large objects and published updates where the table has them.
  void GetStatistics();
  void FreeStatistics();
  // Zeroes the counters of the files GetStatistics visits; buffer sizes
  // and counts stay.
  void ClearStatistics();
  // The entries below the count, and the counts. (Locks and Statistics
  // as properties would clash with the snapshot operations' names.)
  const TORVLock& GetLockItem(int32_t Index) const;
  int32_t GetNumLocks() const { return FNumLocks; }
  int32_t GetLocksCapacity() const { return FLocksCapacity; }
  const TORVStatistics& GetStatisticsItem(int32_t Index) const;
  int32_t GetNumStatistics() const { return FNumStatistics; }
  int32_t GetStatisticsCapacity() const { return FStatisticsCapacity; }

 private:
  void SetLocksCapacity(int32_t Value);
  void SetStatisticsCapacity(int32_t Value);
  // Number -1 leaves the entry's number at 0.
  void AddLock(TORVLocalDatabaseManager* DatabaseManager, TORVConfigObject* Object, int32_t Number,
               int32_t LockType);
  // One entry per lock state of Object, shared, exclusive, read, write,
  // transaction in that order.
  void AddObjectLocks(TORVLocalDatabaseManager* DatabaseManager, TORVLockableConfigObject* Object);
  // Nothing for a nil file manager.
  void AddStatistics(TORVLocalDatabaseManager* DatabaseManager, TORVTableFileManager* FileManager);
  // Work on every open stored table of every database of the session but
  // the configuration database, in handle order; information-schema and
  // temporary tables are left out.
  void ForEachSnapshotTable(const std::function<void(TORVLocalDatabaseManager&, TORVTableManager&)>& Work);

  TORVLocks FLocks;
  int32_t FLocksCapacity = 0;
  int32_t FNumLocks = 0;
  TORVStatisticsArray FStatistics;
  int32_t FStatisticsCapacity = 0;
  int32_t FNumStatistics = 0;
  // --- end of the snapshots ---

 protected:
  void Initialize();
  void UnInitialize() noexcept;
  // The event LogEvent is filling, for derived sessions' AssignLogEvent;
  // exists while the session is open.
  TORVLogEvent& GetLogEvent() const { return *FEvent; }
  // Fills the log event as LogEvent does, without writing it; False when
  // the category is not logged.
  bool PrepareLogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                       const TORVString& EventDescription);
  // The configuration manager's save hook.
  void SaveConfig(TORVConfigObject* ConfigObject);
  void DoJobProgress(int32_t PercentDone, bool& Continue);
  void DoJobStatusMessage(const TORVString& Msg, bool UserStatus);
  void DoJobLogMessage(const TORVString& Msg);

 private:
  // Clears the effective user and the logged-in ID and name.
  void ClearLogin();
  // Close for a session being freed: never raises, and closes the files
  // even when Logout fails.
  void CloseForFree() noexcept;
  void CloseFiles();
  // One state of a plain-family status message.
  void PlainStatus(TORVOperationStatus Status, TORVConfigObject* Object, const TORVString& Verb, const TORVString& Noun,
                   const TORVString& Participle, const TORVString& Detail = TORVString());
  // The state of the file messages and of the "on the" messages.
  void FileStatus(TORVOperationStatus Status, TORVConfigObject* Store, const TORVString& FileName,
                  const TORVString& Verb, const TORVString& Noun, const TORVString& Participle);
  void OnStatus(TORVOperationStatus Status, const TORVString& Verb, const TORVString& Noun,
                const TORVString& Participle, const TORVString& TypeName, const TORVString& Name,
                const TORVString& OnTypeName, const TORVString& OnName);
  void SingleStatus(const TORVString& TypeName, const TORVString& Name, const TORVString& Participle);
  void SendStatus(const TORVString& Format, const std::vector<TORVString>& Args);
  // Open(ltShared) on Database, then Work on its catalog manager; a failing
  // Work closes the database again.
  void BeginCatalogWork(TORVDatabaseContainer* Database, void (TORVConfigObjectManager::*Work)());
  // Work on Database's catalog manager, then Close(False) on the database
  // however Work ended; the first failure passes on.
  void EndCatalogWork(TORVDatabaseContainer* Database, void (TORVConfigObjectManager::*Work)());
  // Forgets Database's latest begun update; false when none was begun.
  bool EndCatalogUpdate(TORVDatabaseContainer* Database);

  bool FInitialized = false;
  std::unique_ptr<TORVLocalSessionEngineManagerSettings> FSettings;
  // Owns the database managers; each database container keeps the handle
  // of its manager here.
  std::unique_ptr<TORVHandleObjects> FDatabaseManagers;
  // One of FDatabaseManagers, not owned here.
  TORVLocalDatabaseManager* FConfigDatabaseManager = nullptr;
  // True from Open until the configuration database's first use opens it
  // and makes its tables.
  bool FConfigDatabasePending = false;
  // The databases whose catalog update BeginUpdateCatalog began: the
  // configuration cancels an update also when its beginning failed, and
  // only a begun one has a lock and an open to give back.
  std::vector<TORVDatabaseContainer*> FUpdatingCatalogs;
  bool FCreateConfigInformation;
  // The session folder of in-memory isolated files, fixed at Open so that
  // the files keep their names once the session has left the engine.
  TORVString FSessionFolder;
  std::unique_ptr<TORVLocalExprEvaluator> FEvaluator;
  std::unique_ptr<TORVLocalExecutionEvaluator> FExecution;
  std::unique_ptr<TORVEvaluatorContext> FContext;
  std::unique_ptr<TORVCompressionManager> FCompressionManager;
  std::unique_ptr<TORVExprParser> FParser;
  std::unique_ptr<TORVExprValidater> FValidater;
  std::unique_ptr<TORVExprBuilder> FBuilder;
  std::unique_ptr<TORVConfig> FConfig;
  TORVFileManager* FConfigFileManager = nullptr;
  std::unique_ptr<TORVConfigLockManager> FLockManager;
  std::unique_ptr<TORVConfigManager> FConfigManager;
  std::unique_ptr<TORVLog> FLog;
  std::unique_ptr<TORVLocalLogManager> FLogManager;
  std::unique_ptr<TORVLogEvent> FEvent;
  int32_t FCurrentUserID = 0;
  TORVString FCurrentUserName;
  TORVUser* FCurrentUser = nullptr;
  int32_t FNumCurrentUsers = 0;
  // Grows by one entry when full and never shrinks.
  std::vector<TORVUser*> FCurrentUsers;
  TORVString FBackupsStore;
  TORVString FFilesStore;
  TORVString FUpdatesStore;
  // One of the store managers, not owned here.
  TORVStoreManager* FTemporaryStoreManager = nullptr;
  TORVString FMigrator;
  TORVString FInformationCollation;
  int32_t FInformationCollationID = 0;

  // ---- The configuration database's tables, module events and collation
  // names (orvlocalconfigdb.cpp); the tables' load methods fill one table
  // each through GetConfigTableManager (orvlocalconfigrows.cpp,
  // orvlocalstatsrows.cpp).
 public:
  // A member that fills the table GetConfigTableManager manages.
  using TORVConfigTableLoadMethod = void (TORVLocalSessionManager::*)();

  // Creates the thirty tables, empty, as System; nothing when the session
  // was created without configuration information.
  void CreateConfigDatabase();
  // Opens the pending configuration database shared and makes its tables
  // (nothing when it is not pending); a failure closes and drops what it
  // made and leaves it pending, so that the next use tries again.
  void MakeConfigDatabase();
  // The configuration database's catalog; nil while it is pending.
  TORVCatalog* GetConfigCatalog() const;
  // One dynamically created, system, read-only table of the configuration
  // database's default schema, filled by LoadMethod on use.
  void CreateConfigTable(const TORVConfigObjectsClass& TableClass, TORVConfigTableLoadMethod LoadMethod,
                         bool AlwaysLoadTable, bool NonCatalogTableLoad);
  // Empties TableManager's table and refills it as System through its load
  // method, in one batch update; nothing while the database is being
  // created or another table is being loaded. A failure leaves the table
  // not loaded and passes on.
  void LoadConfigTable(TORVTableManager* TableManager);
  // The table manager's change check for a configuration table: answers
  // whether the table was (re)loaded.
  bool CheckConfigLoad(TORVTableManager* TableManager, bool ManualRefresh);
  // Marks every table of the configuration database not loaded; the
  // configuration manager's changed event (while a user is logged in).
  void ConfigChanged();
  // Marks LogEvents not loaded; the log manager's changed event.
  void LogChanged();
  // Marks the configuration table named not loaded; nothing when the
  // session has no such table.
  void ConfigTableChanged(const TORVString& TableName);
  // The table manager of the configuration table being loaded; nil
  // outside a load.
  TORVTableManager* GetConfigTableManager() const { return FConfigTableManager; }
  bool GetCreatingConfigDatabase() const { return FCreatingConfigDatabase; }
  bool GetDroppingConfigDatabase() const { return FDroppingConfigDatabase; }
  bool GetPopulatingConfigDatabase() const { return FPopulatingConfigDatabase; }

  // Module events. A loaded library holds a shared lock on its module in
  // the configuration lock file, unless this session holds the exclusive
  // one.
  void ModuleLoad(TORVModule* Module);
  void ModuleLoadError(TORVModule* Module, const std::exception& LoadException);
  void ModuleUnload(TORVModule* Module);
  // The session's answer to a module's callback: IDs 1 and 2 the
  // configuration and temporary-tables paths, 3 progress, 4 a status and 5
  // a log message; any other ID is ignored.
  void ModuleCallback(TORVModule* Module, int32_t ID, intptr_t Data, int32_t& DataSize);

  // ID's collation name under the session's information collation, keeping
  // ID's insensitivity flags.
  TORVString GetInformationCollationName(int32_t ID);
  // Every open database marks its information-schema tables not loaded.
  void DatabaseCatalogsChanged();

  // The load methods, one per configuration table.
  void LoadDataTypesTable();          // the configuration's data types
  void LoadCollationsTable();         // the configuration's collations
  void LoadModulesTable();            // every module, loaded for its row
  void LoadTextFiltersTable();        // every text filter
  void LoadWordGeneratorsTable();     // every word generator
  void LoadMigratorsTable();          // every migrator
  void LoadMigratorParamsTable();     // the session migrator's parameters
  void LoadMigratorTablesTable();     // the session migrator's tables
  void LoadMigratorViewsTable();      // the session migrator's views
  void LoadMigratorFunctionsTable();  // the session migrator's functions
  void LoadMigratorProceduresTable(); // the session migrator's procedures
  void LoadFileIOStatisticsTable();   // the engine's buffered-file statistics
  void LoadSessionStatisticsTable();  // every local session's buffer statistics
  void LoadLogEventsTable();          // the events of the log file
  void LoadLoggedStatementsTable();   // the engine's logged statements
  void LoadBackupsTable();            // the backups of the backups store
  void LoadServerSessionsTable();     // the server's client sessions
  void LoadServerSessionLocksTable(); // the locks of the server's client sessions
  void LoadServerStatisticsTable();   // the buffer statistics of the server's client sessions
  void LoadUpdatesTable();            // the updates of the updates store
  void LoadUsersTable();              // the users the requester may see
  void LoadRolesTable();              // the roles the requester may see
  void LoadUserRolesTable();          // the role grants the requester may see
  void LoadDatabasesTable();          // the databases the requester may see
  void LoadDatabasePrivilegesTable(); // the privileges of those databases
  void LoadJobsTable();               // every job
  void LoadStoresTable();             // the stores the requester may see
  void LoadStoreFilesTable();         // the files of the files store
  void LoadStorePrivilegesTable();    // the privileges of the visible stores
  void LoadODBCTypesTable();          // the data types as an ODBC type catalogue

 private:
  // The table manager LoadConfigTable is filling; not owned.
  TORVTableManager* FConfigTableManager = nullptr;
  // Re-entry guards: loading waits for creation and never nests.
  bool FCreatingConfigDatabase = false;
  bool FDroppingConfigDatabase = false;
  bool FPopulatingConfigDatabase = false;
  // ---- end of the configuration database's members

  // ---- Cached updates (orvlocalcacheupd.cpp): the cache that holds the
  // rows of this session's cursors in cached-updates mode. Made and opened
  // on first use, closed first when the session closes and freed with the
  // working objects.
 public:
  // Nil for a session that keeps no cache.
  TORVCachedUpdatesManager* GetCachedUpdatesManager();
  // A new manager for this session, opened; a failed open frees it.
  virtual std::unique_ptr<TORVCachedUpdatesManager> CreateCachedUpdatesManager();
  TORVCursorUpdatesCache* GetCursorUpdatesCache(bool CreateIt) override;

 private:
  std::unique_ptr<TORVCachedUpdatesManager> FCachedUpdatesManager;
  // ---- end of cached updates

 public:
  // The loose kit the static result cursors of this session's queries
  // hand on to one another (made at first use).
  TORVLocalCursorKit& GetStaticCursorKit() override;

 private:
  std::unique_ptr<TORVLocalCursorKit> FStaticCursorKit;
};

// Work, whose failure Session logs once under FunctionCode before it
// passes on unchanged: the pattern of every statement with a function code.
template <typename TWork>
void Logged(TORVLocalSessionManager& Session, TORVFunctionCode FunctionCode, TWork Work) {
  try {
    Work();
  } catch (const std::exception& E) {
    Session.HandleException(E, FunctionCode);
    throw;
  }
}

// Pushes the session's effective user now and pops it however the scope
// is left.
class TORVCurrentUserScope {
 public:
  explicit TORVCurrentUserScope(TORVLocalSessionManager& Session) : FSession(Session) { FSession.PushCurrentUser(); }
  ~TORVCurrentUserScope() { FSession.PopCurrentUser(); }
  TORVCurrentUserScope(const TORVCurrentUserScope&) = delete;
  TORVCurrentUserScope& operator=(const TORVCurrentUserScope&) = delete;

 private:
  TORVLocalSessionManager& FSession;
};

}  // namespace orv
