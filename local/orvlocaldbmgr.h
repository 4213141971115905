// The database manager of a local session: an open database whose files
// this process reads and writes itself. It owns the database's lock file
// and catalog file managers and the managers of the tables, views and
// routines the session opened, and it is the owner those managers call.
// The evaluator reads its catalog to find the tables that column
// references belong to.
//
// Open counts its callers and takes the database lock once per call; the files
// close at the last Close or a forced one, and are released whatever part of
// the close fails. A relative database path lies under ConfigPath; a missing
// folder is made (and logged once). Every catalog written carries the engine's
// catalog version. The manager makes the catalog and hands it to the database
// container, which owns it while the manager lives.
//
// A transaction locks its tables (ltTransaction) in ascending lock slot, so
// that sessions naming overlapping sets in any order never wait on each other
// in a cycle; where the lock file is shared and every table is named, one lock
// on the database object stands for them all. A lock that cannot be had gives
// back those taken before it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "catalog/orvprivilege.h"
#include "core/orvdbmgr.h"
#include "core/orvdigest.h"
#include "core/orvopstatus.h"
#include "eval/orvloadupdates.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvviewmgr.h"
#include "exec/orvqueryresult.h"
#include "local/orvlocaldbcache.h"
#include "local/orvprivilegedobject.h"
#include "storage/orvjournal.h"
#include "storage/orvlockmgr.h"
#include "storage/orvobjmgr.h"
#include "storage/orvundo.h"

namespace orv {

class TORVAuthorization;
class TORVBaseTable;
class TORVCatalog;
struct TORVConfigObjectsClass;
class TORVDatabaseContainer;
class TORVEvaluatorContext;
class TORVExprToken;
class TORVFileStream;
class TORVFunction;
class TORVIndex;
class TORVLocalDatabaseManager;
class TORVLocalExprEvaluator;
class TORVLocalSessionManager;
class TORVSchema;
struct TORVTableSpares;
class TORVPrivilegedCatalogObjects;
class TORVPrivilegedConfigObject;
class TORVPrivilegedSchemaObject;
class TORVSchemaObjectManager;
class TORVSchemaObjectManagers;
class TORVProcedure;
class TORVReferencedTables;
class TORVTableManager;
class TORVTrigger;
class TORVView;
class TORVVirtualTable;

// The database's lock file. Its session slot is the session's slot in the
// configuration lock file, except when the configuration lives in memory
// without isolation: every session of the process then shares one
// configuration slot, so the database finds its own slot when it opens and
// forgets it when it closes.
class TORVDatabaseLockManager : public TORVLockManager {
 public:
  // Sessions 0..4095, 4096 tables, 4096 views, 4096 routines, the catalog
  // and its two ranges.
  static constexpr int32_t DatabaseLockIndexes = 16387;

  TORVDatabaseLockManager(TORVDatabaseContainer* Database, TORVLocalDatabaseManager* DatabaseManager,
                          TORVFileManager* FileManager);

  TORVString GetFullFileName() override;
  int32_t GetSessionLockSlot() override { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSessionLockSlot = Value; }
  int32_t GetTotalLockIndexes() override { return DatabaseLockIndexes; }

 private:
  TORVLocalDatabaseManager* FDatabaseManager;
  int32_t FSessionLockSlot = 0;
};

// The catalog file, encrypted when the database says so, with the digests
// of the session's settings.
class TORVCatalogManager : public TORVConfigObjectManager {
 public:
  TORVCatalogManager(TORVCatalog* Catalog, TORVLocalDatabaseManager* DatabaseManager, TORVFileManager* FileManager,
                     TORVLockManager* LockManager);

  TORVString GetFullFileName() override;
  TORVString GetFullBackupCopyFileName() override;
  const TORVDigest& GetMasterSignatureDigest() override;
  bool ValidateMasterSignatureDigest(const TORVDigest& Digest) override;
  bool GetMasterEncrypted() override;
  const TORVDigest& GetMasterPasswordDigest() override;
  // Warns that the catalog file was missing, unless the database is new
  // to this open (its folder was just made) or never lives on disk.
  void ConfigObjectCreated() override;
  // A prepared statement compiled against the catalog as it was must not
  // outlive a change to it.
  void ConfigObjectUpdating() override;

  TORVCatalog* GetCatalog() const { return FCatalog; }

 private:
  TORVLocalDatabaseManager* FDatabaseManager;
  TORVCatalog* FCatalog;
};

// Life: created closed by the session (GetDatabaseManager), which owns it.
// Open counts its callers: each Open takes the database lock once more and
// each Close gives one back; the files close when the count reaches 0 or
// on a forced close. FClosing makes a Close reached from inside Close do
// nothing; FResetting makes a Close reached from Reset only count.
//
// The catalog is made here and handed to the database container, which
// owns it while this manager lives; FCatalog points at it.
//
// One thread uses the manager at a time (its session's); other sessions
// and processes are held off by the locks of the database's lock file.
class TORVLocalDatabaseManager : public TORVDatabaseManager,
                                 public TORVSchemaObjectOwner,
                                 public TORVQueryResultDatabase {
 public:
  // A manager over no database and no files, that never opens: what the
  // evaluator sees of a database whose catalog a caller attached itself.
  TORVLocalDatabaseManager() = default;
  TORVLocalDatabaseManager(TORVDatabaseContainer* DatabaseToManage, TORVFileManager* FileManagerToUse,
                           TORVLocalSessionManager* SessionManagerToUse, bool CreateSchemaInformation);
  // Close(True); a failure there was logged by Close and ends here.
  ~TORVLocalDatabaseManager() override;

  void Open(TORVLockType DatabaseLockType) override;
  void Close(bool ForceClose) override;
  TORVStatementManager* PrepareStatement(const TORVString& StatementToPrepare) override;
  TORVProcedureManager* PrepareProcedure(const TORVString& ProcedureToPrepare) override;
  TORVScriptManager* PrepareScript(const TORVString& ScriptToPrepare) override;
  void FreeStatementManager(TORVStatementManager*& StatementManager) override;
  void FreeProcedureManager(TORVProcedureManager*& ProcedureManager) override;
  void FreeScriptManager(TORVScriptManager*& ScriptManager) override;
  // StartLine and StartColumn place the text in a larger one (a routine's
  // PREPARE), so that its errors name the larger text's positions. A
  // prepare with a statement cache takes an idle manager prepared from the
  // same text at the same position when there is one; a failed prepare
  // leaves the cache as it was (orvlocaldbprepare.cpp).
  virtual TORVStatementManager* PrepareStatement(const TORVString& StatementToPrepare, int32_t StartLine,
                                                 int32_t StartColumn);
  // The cache's managers: with FreeManagers the idle ones are freed and
  // those in use stop being cached, so that their users free them; without
  // it (Close) the entries are dropped and the managers left for the
  // database's handle tables to free.
  void ClearCachedStatementManagers(bool FreeManagers);
  void ClearCachedProcedureManagers(bool FreeManagers);
  void ClearCachedManagers(bool FreeManagers);
  // Nil when the session's cache size was 0 when this manager was made, and
  // for a system database.
  TORVCachedManagers* GetCachedStatementManagers() const { return FCachedStatementManagers.get(); }
  TORVCachedManagers* GetCachedProcedureManagers() const { return FCachedProcedureManagers.get(); }
  void StartTransaction(const TORVStringsArray& TableNames, int32_t LockTimeout) override;
  void Commit(bool Flush, bool KeepLocks) override;
  void Rollback() override;

  // Opening tables, views and routines. The schema is the default one for
  // an empty name. A table is looked up among the session's temporary
  // tables and views first, so that one of them hides a stored object of
  // the same name; only objects the current user may see are found.
  TORVSchema* GetSchema(const TORVString& SchemaName);
  // The table's or view's manager, opened (exclusive or shared) and
  // checked for changes other sessions made; a failed check closes it.
  TORVVirtualTableManager* OpenTableManager(const TORVString& SchemaName, const TORVString& TableName,
                                            bool OpenExclusive) override;
  // A cursor over the table in its primary-key order (none without a
  // primary key), registered in the database's cursor table, which owns
  // it; freeing the cursor closes the manager. A cursor that cannot be
  // made leaves the manager closed.
  TORVCursor* OpenTable(const TORVString& SchemaName, const TORVString& TableName, bool OpenReadOnly,
                        bool OpenExclusive) override;
  // The same without an active index and never exclusive, for queries and
  // imports.
  TORVCursor* OpenQueryTable(const TORVString& SchemaName, const TORVString& TableName, bool OpenReadOnly);
  // The procedure's or function's manager, opened shared; the caller
  // closes it. Callers open the database first (a prepare checks it).
  TORVRoutineManager* OpenRoutine(const TORVString& SchemaName, const TORVString& RoutineName);
  TORVViewManagers& GetViewManagers() { return *FViewManagers; }
  TORVRoutineManagers& GetRoutineManagers() { return *FRoutineManagers; }
  // Give back what the database's prepared scripts, procedures and
  // statements (Reset) or its cursors that read through views
  // (ResetCursors) built for their last run; a Close reached from either
  // only counts.
  void Reset();
  void ResetCursors();

  [[noreturn]] virtual void NotOpenError(const TORVString& Detail);
  [[noreturn]] virtual void ReadOnlyError(const TORVString& Detail);
  [[noreturn]] virtual void PathError(const TORVString& Detail);
  [[noreturn]] virtual void TransactionError(const TORVString& Text);
  [[noreturn]] virtual void InTransactionError(const TORVString& Detail);
  [[noreturn]] virtual void NotInTransactionError(const TORVString& Detail);

  // No effect for ltNone.
  void LockDatabase(TORVLockType DatabaseLockType);
  void UnlockDatabase(TORVLockType DatabaseLockType);

  void CheckOpened(const TORVString& Detail);
  void CheckNotReadOnly(const TORVString& Detail);
  void CheckNotInTransaction(const TORVString& Detail);
  void CheckInTransaction(const TORVString& Detail);
  bool GetInTransaction() const;

  // The database's path, under ConfigPath when relative.
  TORVString GetFullPath();
  // FileName in the database's folder, as the lock and catalog files are
  // named: in memory under the database's name (and with session
  // isolation under the session's folder), else under the full path.
  TORVString GetFullFileName(const TORVString& FileName);
  // 0 when the catalog cannot be read, the folder is missing included;
  // these never raise.
  TORVCurrency GetCatalogVersion();
  int32_t GetCatalogCharacterSet();

  // TORVSchemaObjectOwner.
  TORVLockManager& GetLockManager() override;
  TORVSessionManager& GetSessionManager() override;
  void CheckPrivilege(TORVPrivilegedSchemaObject* Object, TORVPrivilegeNumber Privilege,
                      const TORVString& StatementText) override;
  TORVFileManager* GetFileManagerForSchema(const TORVString& SchemaName) override;
  TORVEngineManagerSettings& GetSessionSettings() override;
  TORVCompressionManager& GetCompressionManager() override;
  int32_t GetSessionHandle() override;
  TORVString GetDatabaseName() override;
  const TORVString& GetDatabaseFullPath() override;
  bool GetDatabaseSessionIsolation() override;
  void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, const TORVString& Description) override;
  void BackupError(const TORVString& Msg) override;
  void RestoreError(const TORVString& Msg) override;
  void SaveUpdatesError(const TORVString& Msg) override;
  void LoadUpdatesError(const TORVString& Msg) override;
  void ImportStatus(TORVOperationStatus Status, TORVConfigObject* Table) override;
  void ExportStatus(TORVOperationStatus Status, TORVConfigObject* Table) override;
  bool SystemUser() override;
  TORVCommitJournal* GetCommitJournal() override { return FJournal.get(); }
  TORVChangeRecord* GetChangeRecord() override { return FChangeRecord.get(); }
  bool RecoverJournal() override;
  void SettleJournal() override;
  void EvaluateRow(TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value) override;
  // One context per scan, as EvaluateRow makes per row; each row sets
  // its current row and reads the result in place.
  void BeginRowConditions() override;
  bool EvaluateRowCondition(TORVRowValues& Values, TORVExprToken* Tokens) override;
  void EndRowConditions() override;
  TORVTriggerEvaluator& GetTriggerEvaluator() override;
  void HandleException(const std::exception& Exception, int32_t FunctionCode) override;
  void PushCurrentUser() override;
  void SetCurrentUser(TORVUser* User) override;
  void PopCurrentUser() override;
  TORVUser* GetSystemUser() override;
  TORVExprEvaluator& GetEvaluator() override;
  void NewContext() override;
  void RestoreContext() override;
  std::unique_ptr<TORVViewQueryManager> CreateViewQueryManager(TORVViewManager& Manager) override;
  // A plain local cursor, registered with this database and its session;
  // none of the indexed kind yet.
  std::unique_ptr<TORVCursor> CreateLocalCursor(TORVVirtualTableManager& Manager, const TORVString& CursorName,
                                                bool OpenReadOnly, bool OpenExclusive, bool Indexed) override;
  // The session's rules for its configuration tables (orvlocalconfigdb.cpp).
  bool CheckConfigLoad(TORVTableManager& Manager, bool ManualRefresh) override;

  // The catalog objects' DDL. A Begin checks the database, the user's
  // rights, read-only state and transactions, starts the catalog update
  // and answers the new (not yet added) or the existing object; an index's
  // and a trigger's Begin also answer the table. End adds or replaces the
  // object and stores the change; Cancel ends the update, freeing an
  // object Begin made and never one End added. The statement routines
  // call exactly one of End and Cancel after a Begin that returned; ALTER
  // INDEX's End takes the new index over whatever happens. Views, routines
  // and triggers: orvlocalobjectddl.cpp; indexes: orvlocalindexddl.cpp;
  // tables: orvlocaltableddl.cpp.
  virtual TORVFunction* BeginCreateFunction(const TORVString& NewFunctionName);
  virtual void EndCreateFunction(TORVFunction* NewFunction);
  virtual void CancelCreateFunction(TORVFunction* NewFunction);
  virtual TORVFunction* BeginAlterFunction(const TORVString& ExistingFunctionName);
  virtual void EndAlterFunction(TORVFunction* ExistingFunction);
  virtual void CancelAlterFunction(TORVFunction* ExistingFunction);
  virtual void DropFunction(const TORVString& FunctionName);
  virtual void RenameFunction(const TORVString& ExistingFunctionName, const TORVString& NewFunctionName);
  virtual TORVProcedure* BeginCreateProcedure(const TORVString& NewProcedureName);
  virtual void EndCreateProcedure(TORVProcedure* NewProcedure);
  virtual void CancelCreateProcedure(TORVProcedure* NewProcedure);
  virtual TORVProcedure* BeginAlterProcedure(const TORVString& ExistingProcedureName);
  virtual void EndAlterProcedure(TORVProcedure* ExistingProcedure);
  virtual void CancelAlterProcedure(TORVProcedure* ExistingProcedure);
  virtual void DropProcedure(const TORVString& ProcedureName);
  virtual void RenameProcedure(const TORVString& ExistingProcedureName, const TORVString& NewProcedureName);
  virtual TORVView* BeginCreateView(const TORVString& NewViewName);
  virtual void EndCreateView(TORVView* NewView);
  virtual void CancelCreateView(TORVView* NewView);
  virtual TORVView* BeginAlterView(const TORVString& ExistingViewName);
  virtual void EndAlterView(TORVView* ExistingView);
  virtual void CancelAlterView(TORVView* ExistingView);
  virtual void DropView(const TORVString& ViewName);
  virtual void RenameView(const TORVString& ExistingViewName, const TORVString& NewViewName);
  // An index on a view needs the view indexable (TORVView::CheckIndexable).
  virtual TORVIndex* BeginCreateIndex(const TORVString& TableName, TORVVirtualTable*& ExistingTable,
                                      const TORVString& NewIndexName);
  virtual void EndCreateIndex(TORVVirtualTable* ExistingTable, TORVIndex* NewIndex, bool BackupFile);
  virtual void CancelCreateIndex(TORVVirtualTable* ExistingTable, TORVIndex* NewIndex);
  // ALTER INDEX fills a new index (NewIndex) assigned from the existing one.
  virtual TORVIndex* BeginAlterIndex(const TORVString& TableName, TORVVirtualTable*& ExistingTable,
                                     const TORVString& ExistingIndexName);
  virtual void EndAlterIndex(TORVVirtualTable* ExistingTable, TORVIndex* ExistingIndex, TORVIndex* NewIndex,
                             bool BackupFile);
  virtual void CancelAlterIndex(TORVVirtualTable* ExistingTable, TORVIndex* ExistingIndex, TORVIndex* NewIndex);
  virtual void DropIndex(const TORVString& TableName, const TORVString& IndexName, bool BackupFile);
  virtual void RenameIndex(const TORVString& TableName, const TORVString& ExistingIndexName,
                           const TORVString& NewIndexName);
  virtual TORVTrigger* BeginCreateTrigger(const TORVString& TableName, TORVBaseTable*& ExistingTable,
                                          const TORVString& NewTriggerName);
  virtual void EndCreateTrigger(TORVBaseTable* ExistingTable, TORVTrigger* NewTrigger);
  virtual void CancelCreateTrigger(TORVBaseTable* ExistingTable, TORVTrigger* NewTrigger);
  virtual TORVTrigger* BeginAlterTrigger(const TORVString& TableName, TORVBaseTable*& ExistingTable,
                                         const TORVString& ExistingTriggerName);
  virtual void EndAlterTrigger(TORVBaseTable* ExistingTable, TORVTrigger* ExistingTrigger);
  virtual void CancelAlterTrigger(TORVBaseTable* ExistingTable, TORVTrigger* ExistingTrigger);
  virtual void DropTrigger(const TORVString& TableName, const TORVString& TriggerName);
  virtual void RenameTrigger(const TORVString& TableName, const TORVString& ExistingTriggerName,
                             const TORVString& NewTriggerName);
  virtual TORVBaseTable* BeginCreateTable(const TORVString& NewTableName);
  virtual void EndCreateTable(TORVBaseTable* NewTable);
  virtual void CancelCreateTable(TORVBaseTable* NewTable);
  // The table the last EndCreateTable added, forgotten by a cancelled
  // create, by that table's drop and by Close. A catalog object: read it
  // right after the CREATE TABLE, before the catalog can be read again.
  TORVBaseTable* GetLastCreatedTable() const { return FLastCreatedTable; }
  // ALTER TABLE fills the maintenance copy (NewTable) CreateMaintenanceTable
  // made of the existing table.
  virtual TORVBaseTable* BeginAlterTable(const TORVString& ExistingTableName);
  virtual TORVBaseTable* CreateMaintenanceTable(TORVBaseTable* ExistingTable);
  virtual void EndAlterTable(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable);
  virtual void CancelAlterTable(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable);
  // Drops an added table (session-temporary ones included) with its files.
  virtual void DropTable(const TORVString& TableName);
  virtual void RenameTable(const TORVString& ExistingTableName, const TORVString& NewTableName);
  virtual void EmptyTable(const TORVString& ExistingTableName, bool IgnoreConstraints);
  // In-memory flags: nothing of these is stored.
  virtual void EnableTrigger(const TORVString& TableName, const TORVString& TriggerName);
  virtual void DisableTrigger(const TORVString& TableName, const TORVString& TriggerName);
  virtual void EnableTriggers(const TORVString& TableName);
  virtual void DisableTriggers(const TORVString& TableName);
  virtual void EnableDefaults(const TORVString& TableName);
  virtual void DisableDefaults(const TORVString& TableName);
  virtual void EnableGenerated(const TORVString& TableName);
  virtual void DisableGenerated(const TORVString& TableName);
  // Fill an added table with updates: from a store's update file, or from
  // the published updates of the tables named (every published table when
  // none is).
  virtual void LoadUpdatesIntoTable(const TORVString& UpdatesName, const TORVString& StoreName,
                                    const TORVStringsArray& TablesToLoad, TORVBaseTable* TableToUse);
  virtual void LoadPublishedUpdatesIntoTable(const TORVStringsArray& TablesToLoad, TORVBaseTable* TableToUse);

  // Publishing and logged updates (orvlocalupdates.cpp). Table lists name
  // tables; an empty list means every table. Each answers False only when
  // the user stopped it through progress.
  // PublishBy: 0 logs the modified columns, 1 every column. A table whose
  // publish or unpublish fails is as it was before; those done before it
  // stay done and the catalog says so.
  virtual bool Publish(const TORVStringsArray& TablesToPublish, int32_t PublishBy);
  virtual bool Unpublish(const TORVStringsArray& TablesToUnpublish);
  // The file takes UpdatesName + the update extension only once complete,
  // and RemoveUpdates empties the tables' logs only after that.
  virtual bool SaveUpdates(const TORVString& UpdatesName, const TORVString& StoreName,
                           const TORVStringsArray& TablesToSave, bool RemoveUpdates,
                           const TORVString& UpdatesDescription, int32_t UpdatesCompression, bool OnlyIfNotEmpty);
  // One transaction over the tables; a load stopped through progress is
  // rolled back.
  virtual bool LoadUpdates(const TORVString& UpdatesName, const TORVString& StoreName,
                           const TORVStringsArray& TablesToLoad, TORVLoadUpdatesOptions LoadOptions);

  // The table administration the statements call, on this database. Each
  // checks the user's rights and the database's state, works through the
  // table's manager and reports its status messages.
  // Parameters is the statement's clause of name = value pairs, which the
  // migrator's parameters take by name.
  virtual void Migrate(const TORVString& MigratorName, TORVExprToken* Parameters, bool MigrateData,
                       const TORVString& StartTableName);
  // MIGRATE DATABASE (orvlocalmigrate.cpp): prepares one of the migrator's
  // statements on this database, runs it and gives it back.
  virtual void ExecuteMigrateStatement(const TORVString& Statement);
  // Format 0 delimited, 1 XML; Encoding -1 detected, 0 ANSI, 1 Unicode. An
  // empty column list means every column. Both work on a file of a local
  // store (orvlocalimport.cpp): an export takes its name only once
  // complete, and a stopped or failed one leaves no file.
  virtual void ImportTable(const TORVString& SchemaName, const TORVString& TableName, const TORVString& ImportFile,
                           const TORVString& StoreName, const TORVStringsArray& ColumnsToImport, int32_t Format,
                           int32_t Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                           const TORVString& DateFormatStr, const TORVString& TimeFormatStr, const TORVString& AMStr,
                           const TORVString& PMStr, char16_t DecimalChar, const TORVString& TrueStr,
                           const TORVString& FalseStr, bool UseHeaders, int32_t MaxRows);
  virtual void ExportTable(const TORVString& SchemaName, const TORVString& TableName, const TORVString& ExportFile,
                           const TORVString& StoreName, const TORVStringsArray& ColumnsToExport, int32_t Format,
                           int32_t Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                           const TORVString& DateFormatStr, const TORVString& TimeFormatStr, const TORVString& AMStr,
                           const TORVString& PMStr, char16_t DecimalChar, const TORVString& TrueStr,
                           const TORVString& FalseStr, bool IncludeHeaders, int32_t MaxRows);
  // An empty index name orders by the primary key.
  virtual void OptimizeTable(const TORVString& TableName, const TORVString& IndexName, bool BackupFiles);
  // Both answer whether errors were found.
  virtual bool RepairTable(const TORVString& TableName, bool StructureOnly);
  virtual bool VerifyTable(const TORVString& TableName, bool StructureOnly);

  // BACKUP and RESTORE DATABASE (orvlocalbackup.cpp). An empty list of
  // tables means every table. Each answers False when the user stopped it
  // through progress: a cancelled backup leaves no file and an older backup
  // of its name as it was; a cancelled or failed restore puts back the
  // files of the table it was restoring, and the tables before it keep
  // their restored files.
  virtual bool Backup(const TORVString& BackupName, const TORVString& StoreName,
                      const TORVStringsArray& TablesToBackup, const TORVString& BackupDescription,
                      int32_t BackupCompression, bool BackupCatalog, bool BackupCatalogOnly, bool BackupUpdates);
  virtual bool Restore(const TORVString& BackupName, const TORVString& StoreName,
                       const TORVStringsArray& TablesToRestore, bool RestoreCatalog, bool RestoreCatalogOnly,
                       bool ResetPublishedTables);

  // COMPARE DATABASE (orvlocalcompare.cpp): the default schema's difference
  // from this database's objects to the target's, each member holding the
  // text that makes this database's object like the target's, kept for the
  // Information table "SchemaDifference". Both databases are opened shared
  // and closed again whatever happens. Always True.
  virtual bool Compare(TORVLocalDatabaseManager* TargetDatabaseManager, char16_t StatementTerminator);

  // Dropping and renaming the database, grants and the trace
  // (orvlocaldbdrop.cpp).

  // Deletes the database's files: every table's, then the catalog file,
  // the lock file and the folder, which is removed only once nothing else
  // is left in it. Table files that cannot be deleted stop the drop there
  // with the catalog file, the lock file and the folder kept, so that the
  // database still opens and the drop can be tried again. Nothing with
  // KeepContents or without the folder.
  virtual void Drop(bool KeepContents);
  // Renames the database object once no other session has it open; no
  // file carries the database's name, so none is renamed.
  virtual void Rename(const TORVString& NewName);
  // Privilege: 0 Select .. 10 Execute, 11 every privilege. Only the
  // catalog changes.
  virtual void GrantPrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                              TORVPrivilegedCatalogObjectType ObjectType, TORVPrivilegeNumber PrivilegeToGrant);
  virtual void RevokePrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                               TORVPrivilegedCatalogObjectType ObjectType, TORVPrivilegeNumber PrivilegeToRevoke);
  // The session trace's view of the database: its cursors, then its
  // temporary views and tables, items apart by an empty line.
  TORVString GetTraceData();

  // Temporary and batch tables (orvlocaldbtemp.cpp). The temporary tables
  // live in this manager's catalog only, so they are this session's alone.

  // The temporary table of that name, which hides a stored table of the
  // same name; nil when there is none. Working copies of tables being
  // altered keep their table's name and are never found here.
  TORVBaseTable* FindTemporaryTable(const TORVString& Name) const;
  // A new temporary table, not yet listed: SessionScope for CREATE
  // TEMPORARY TABLE (named TableName), else an internal one named
  // TableName with the smallest number no temporary table has. Its files
  // are named after an internal name unique to this process, thread and
  // moment, so that sessions never share them.
  TORVBaseTable* BeginCreateTemporaryTable(const TORVString& TableName, bool SessionScope) override;
  // Reached by the table itself rather than by its name: the session made
  // and listed it, so neither the catalog's lookup under its read lock nor
  // the visibility check can find another object.
  TORVVirtualTableManager* OpenTemporaryTableManager(TORVBaseTable* Table) override;
  bool HoldsTableManager(const TORVHandleObject* Manager, int32_t Handle, uint64_t Serial) override;
  void EndCreateTemporaryTable(TORVBaseTable* NewTable) override;
  // Frees NewTable unless EndCreateTemporaryTable listed it.
  void CancelCreateTemporaryTable(TORVBaseTable* NewTable) override;
  // Unlists and frees the table with its manager; nothing for nil.
  void RemoveTemporaryTable(TORVBaseTable*& ExistingTable) override;
  // Drops every temporary table with its files, last first; the first
  // failure passes on once every table is gone.
  void DropAllTemporaryTables();
  // The named tables visible to the current user (every table when none is
  // named), in object ID order, each with its batch position cleared.
  void SetupBatchTables(const TORVStringsArray& TableNames);
  void ClearBatchTables();

  // Where the information schema and the derived tables' views take part
  // in the database's life; until those exist there is nothing for these
  // to do.
  void CreateInformationSchema();
  void DropAllTemporaryViews();

  TORVLocalSessionManager* GetLocalSessionManager() const { return FSessionManager; }
  TORVDatabaseContainer* GetDatabase() const { return FDatabase; }
  TORVCatalog* GetCatalog() const override { return FCatalog; }
  TORVDatabaseLockManager* GetDatabaseLockManager() const { return FLockManager.get(); }
  TORVCatalogManager* GetCatalogManager() const { return FCatalogManager.get(); }
  TORVFileManager* GetFileManager() const { return FFileManager; }
  TORVTableManagers& GetTableManagers() override { return *FTableManagers; }
  int32_t GetUseCount() const { return FUseCount; }
  // The open count and the handle tables, asserted in the test build at
  // the end of every outermost Open and Close (the manager takes no lock:
  // its session's thread uses it): the use count is never negative, and
  // above 0 exactly while the database is open, its lock file with it;
  // every cursor, statement, procedure and script in this database's
  // tables is in its session's table of the same kind under the same
  // handle. Raises std::logic_error when that is broken.
  void CheckInvariants() const;
  bool GetCreateSchemaInformation() const { return FCreateSchemaInformation; }
  // Set while Open makes the database's folder, so that the catalog file
  // it then creates is not reported missing as well.
  bool GetCreatingPath() const { return FCreatingPath; }

  TORVLocalSessionManager* FSessionManager = nullptr;
  TORVCatalog* FCatalog = nullptr;

 private:
  // Makes the commit journal at the database's first open on disk and puts
  // down one a dead process left; logs the tables it finished.
  void OpenJournal();
  void LogRecovered(const std::vector<TORVString>& Tables);
  // Makes the undo record of restructurings at the database's first open
  // on disk, before the catalog is read, and puts back the files of one
  // that a dead process left; logs the files put back.
  void OpenChangeRecord();
  // A restructuring's files and catalog under the undo record: Commit
  // makes the change stand; a scope left without it puts back every file.
  class TChangeScope {
   public:
    explicit TChangeScope(TORVLocalDatabaseManager& Database);
    ~TChangeScope();
    TChangeScope(const TChangeScope&) = delete;
    TChangeScope& operator=(const TChangeScope&) = delete;
    void Commit();
    // Puts back every file now, after the caller's own undo, where what
    // follows must find the earlier files.
    void Cancel() noexcept;

   private:
    TORVChangeRecord* FRecord;
  };
  // GetDatabaseFullPath's answer for a relative path and what it was made
  // from.
  TORVString FFullPath;
  TORVString FFullPathOf;
  TORVString FFullPathConfig;
  // The start of the next temporary table's internal name, made afresh
  // for each table in the text of the last one. Its first
  // FTemporaryNameHeadLength units (the computer's name, process and
  // thread numbers) are kept while the process and thread numbers stay
  // those recorded beside it; -1 until the first name.
  TORVString FTemporaryNamePrefix;
  int32_t FTemporaryNameHeadLength = -1;
  int32_t FTemporaryNameProcessID = 0;
  int32_t FTemporaryNameThreadID = 0;
  const TORVString& GetTemporaryNamePrefix();
  // What the last numbered temporary name (a query's result table's, at
  // each first run of a statement) left known, so that the next one from
  // the same prefix asks about a few names instead of reading every
  // temporary table's: each number below Next is one that a temporary
  // table answers to, while the list's members stamp is still Stamp (0:
  // nothing known). Pending is the number the table being made took,
  // which its listing turns into the next hint when nothing but the
  // temporary tables stood below it.
  struct TTemporaryNameHint {
    TORVString Prefix;
    int64_t Next = 0;
    uint64_t Stamp = 0;
    const TORVBaseTable* Pending = nullptr;
    int64_t PendingNumber = 0;
    uint64_t PendingStamp = 0;
  };
  TTemporaryNameHint FTemporaryNameHint;
  // The lowest numbered name from Prefix that no temporary table answers
  // to and no base table or view of the default schema holds, for Table,
  // which is about to be listed under it.
  TORVString UniqueTemporaryName(const TORVString& Prefix, const TORVBaseTable* Table);
  // What the session cannot yet give this database.
  TORVLocalExprEvaluator& GetEvaluatorOfSession();
  // The transaction tables in ascending lock slot, or the database object
  // alone when it stands for every table; a failure gives back what this
  // call took.
  void LockTransactionTables(TORVLockType LockType, int32_t LockTimeout);
  void UnlockTransactionTables(TORVLockType LockType);
  bool HoldsDatabaseTransactionLock() const;
  void ForEachTableManager(const std::function<void(TORVTableManager&)>& Work);
  // Ends the marks, gives back the transaction locks, closes the unused
  // table managers and empties the list, each whatever the others did.
  void EndTransactionTables();
  // Read's answer under the catalog's read lock, opening the files for the
  // call when the database is closed; the empty answer on any failure.
  template <typename TRead>
  auto ReadCatalogFile(TRead Read) -> decltype(Read());
  // The files and locks Open took, given back in order whatever fails.
  void CloseFiles(bool UnlockFirst);
  // OpenTable and OpenQueryTable: the manager's cursor, registered; a
  // cursor that cannot be made closes the manager again.
  TORVCursor* OpenTableCursor(const TORVString& SchemaName, const TORVString& TableName, bool OpenReadOnly,
                              bool OpenExclusive, bool Indexed);
  // A query's plain cursor on Manager, made with the kit the table holds
  // when it holds one, else by the manager.
  std::unique_ptr<TORVCursor> CreateQueryTableCursor(TORVVirtualTableManager& Manager, const TORVString& CursorName,
                                                     bool OpenReadOnly, bool OpenExclusive);
  // Work under the FResetting guard.
  template <typename TWork>
  void WhileResetting(TWork Work);

  // Tables emptied, then filled with the tables named (visible to the
  // current user; a missing one raises) or every table when none is.
  void ListTables(TORVReferencedTables& Tables, const TORVStringsArray& TableNames);
  // Opens the lock and catalog files and locks the database exclusively;
  // a failure gives back what the call took.
  void OpenFilesExclusive();
  // Raises when a file of Table is still there after its manager dropped
  // them.
  void DropTableFiles(TORVBaseTable* Table);
  // Tables with their files, then views and routines, last first.
  void DropSchemaObjects();
  TORVPrivilegedConfigObject* FindGrantObject(const TORVString& ObjectName, TORVPrivilegedCatalogObjectType ObjectType);
  // The checks, locks, catalog update and status messages around Change.
  void ChangePrivilege(const TORVString& StatementText, const TORVString& AuthorizationName,
                       const TORVString& ObjectName, TORVPrivilegedCatalogObjectType ObjectType,
                       const TORVString& PrivilegeName, bool Grant,
                       const std::function<void(TORVPrivilegedConfigObject&, TORVAuthorization&)>& Change);

  // A published table's log file, or its backup copy (orvlocalupdates.cpp).
  TORVString PublishedLogName(TORVBaseTable& Table, bool BackupCopy);
  void DeleteIfPresent(const TORVString& FileName);

  // Table DDL (orvlocaltableddl.cpp).
  // The session's temporary table of that name, else the stored table the
  // current user may see; a missing one raises.
  TORVBaseTable* FindTableForDDL(const TORVString& TableName);
  // The row, index, large-object and published-updates extensions.
  std::vector<TORVString> TableFileExtensions();
  void LogAlteration(const char16_t* Format, TORVBaseTable* Table);
  // The rebuild of an ALTER into the maintenance copy's files; Exchanged
  // tells whether the table's files moved to their backup-copy names for
  // the copy's. False when a stage was stopped through progress.
  bool RebuildAlteredTable(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable, TORVTableManager& Existing,
                           bool& Exchanged);
  bool ExchangeAlteredFiles(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable, TORVTableManager& Existing,
                            TORVTableManager& Copy);
  // The stored rows against the altered checks and identity columns.
  bool CheckAlteredRows(TORVBaseTable* NewTable, TORVTableManager& Existing);
  // Each file of Kinds moved to its backup-copy name (Moved says which
  // did), and each moved file put back, whatever fails.
  void MoveToBackupCopies(TORVTableManager& Manager, const TORVTableFileKinds& Kinds, bool ForceAll,
                          TORVTableFileKinds& Moved);
  void RestoreBackupCopies(TORVTableManager& Manager, const TORVTableFileKinds& Moved);
  // One table's files from Source at the table's batch offset; False when
  // cancelled. Its earlier files are put back unless it completed.
  bool RestoreTable(TORVBaseTable& Table, TORVFileStream& Source, int32_t Compression, int64_t TotalSize,
                    int64_t& CurrentSize);
  // CheckSum written into the table's file headers; the files not Kept
  // under their backup-copy names are copied there first (Copied).
  void WriteTableCheckSum(TORVBaseTable* Table, TORVTableManager& Manager, uint32_t CheckSum,
                          const TORVTableFileKinds& Kept, TORVTableFileKinds& Copied);
  // The existing table takes the copy's definition; the copy is freed.
  void TakeAlteredDefinition(TORVBaseTable* ExistingTable, TORVBaseTable* NewTable);
  // The frame of DROP and RENAME: the guards, the catalog update (cancelled
  // at once for a temporary table), the status messages around Change, and
  // the update cancelled after a failure unless Change ended it. The table
  // changed is the answer. Updating says whether the catalog update is
  // still open; Change ends it itself once the files are in place.
  using TTableStatus = std::function<void(TORVOperationStatus State, TORVBaseTable* Table)>;
  TORVBaseTable* ChangeTable(const TORVString& Text, const TORVString& TableName, const TTableStatus& Status,
                             const std::function<void(TORVBaseTable*, bool&)>& Change);
  void DropFoundTable(TORVBaseTable* Table, const TORVString& Text, bool& Updating);
  void RenameFoundTable(TORVBaseTable* Table, const TORVString& NewTableName, const TORVString& Text,
                        bool& Updating);

  // View, routine, index and trigger DDL (orvlocalobjectddl.cpp,
  // orvlocalindexddl.cpp).
  // The catalog's derived-table events: a view still used by a manager
  // stays listed; any other is unlisted and freed with its manager.
  void AddTemporaryView(TORVView* NewView);
  void RemoveTemporaryView(TORVView*& ExistingView);
  // Views, functions and procedures share one frame. List is the schema's
  // collection of the kind, Managers the managers of its objects; SetUp
  // gives a new object its lock slot.
  TORVPrivilegedSchemaObject* BeginCreateSchemaObject(
      const TORVString& Text, TORVPrivilegedCatalogObjects& List, const TORVString& Name,
      const std::function<void(TORVPrivilegedSchemaObject*)>& SetUp);
  void EndCreateSchemaObject(TORVPrivilegedCatalogObjects& List, TORVPrivilegedSchemaObject* Object);
  void CancelCreateSchemaObject(TORVPrivilegedCatalogObjects& List, TORVPrivilegedSchemaObject* Object);
  // ALTER holds the object's exclusive lock from Begin to End or Cancel.
  TORVPrivilegedSchemaObject* BeginAlterSchemaObject(const char16_t* Format, TORVPrivilegedCatalogObjects& List,
                                                     TORVSchemaObjectManagers& Managers, const TORVString& Name);
  void EndAlterSchemaObject(TORVSchemaObjectManagers& Managers, TORVPrivilegedSchemaObject* Object);
  void CancelAlterSchemaObject(TORVSchemaObjectManagers& Managers, TORVPrivilegedSchemaObject* Object);
  void DropSchemaObject(const TORVString& Text, TORVPrivilegedCatalogObjects& List,
                        TORVSchemaObjectManagers& Managers, const TORVString& Name);
  // The objects that refer to the renamed one are rewritten to the new
  // name, so that none is left naming an object that no longer exists.
  void RenameSchemaObject(const TORVString& Text, TORVPrivilegedCatalogObjects& List,
                          TORVSchemaObjectManagers& Managers, const TORVString& Name, const TORVString& NewName);
  // Takes the exclusive lock ALTER and the trigger DDL hold across calls.
  void LockForObjectDDL(TORVSchemaObjectManager& Manager);
  void UnlockForObjectDDL(TORVSchemaObjectManagers& Managers, TORVPrivilegedSchemaObject* Object);
  // The frame of DROP, RENAME, ENABLE and DISABLE TRIGGER(S): the guards, the
  // catalog update, the status messages around Change and the update
  // cancelled after a failure.
  using TTriggerStatus = std::function<void(TORVOperationStatus State, TORVTrigger* Trigger)>;
  void ChangeTrigger(const TORVString& Text, const TORVString& TableName, const TORVString& TriggerName,
                     TORVPrivilegeNumber Privilege, const TTriggerStatus& Status,
                     const std::function<void(TORVBaseTable*, TORVTrigger*)>& Change);
  // The in-memory flags of a table under the catalog's read lock.
  void ChangeTableFlags(const TORVString& Text, const TORVString& TableName,
                        const std::function<void(TORVBaseTable*)>& Change);
  // The table or view an index belongs to: the session's temporary table
  // first, then the tables and views the current user may see.
  TORVVirtualTable* FindIndexParent(const TORVString& TableName);
  // The index change already in the table manager's files (the index
  // file's backup copy made) stored with the table's new checksum: the
  // other files are copied first, since their headers are written again,
  // and every file is put back when the write or the catalog update fails.
  void StoreIndexChange(TORVBaseTable* Table, TORVTableManager& Manager, bool BackupFile, TChangeScope& Change);
  // The frame of DROP and RENAME INDEX, as ChangeTrigger.
  using TIndexStatus = std::function<void(TORVOperationStatus State, TORVIndex* Index)>;
  void ChangeIndex(const TORVString& Text, const TORVString& TableName, const TORVString& IndexName,
                   TORVPrivilegeNumber Privilege, const TIndexStatus& Status,
                   const std::function<void(TORVVirtualTable*, TORVIndex*)>& Change);
  // The catalog's write lock, taken before an object's exclusive lock
  // whenever the catalog update is running: another session takes the
  // catalog's read lock before it waits for the object, so a DDL that held
  // the object while it waited for the catalog write would starve behind
  // every reader. Nothing when the lock was already held.
  class TCatalogWriteScope {
   public:
    explicit TCatalogWriteScope(TORVLocalDatabaseManager& Database);
    ~TCatalogWriteScope();
    TCatalogWriteScope(const TCatalogWriteScope&) = delete;
    TCatalogWriteScope& operator=(const TCatalogWriteScope&) = delete;
    // Gives the lock up before the scope ends.
    void Release();

   private:
    TORVLocalDatabaseManager& FDatabase;
    bool FTaken = false;
  };
  // Set while ALTER or the trigger DDL holds an exclusive lock it took, and
  // the catalog write lock taken before it.
  bool FObjectDDLLocked = false;
  std::unique_ptr<TCatalogWriteScope> FObjectDDLCatalogWrite;
  // End of the view, routine, index and trigger DDL.

  // VERIFY, REPAIR and OPTIMIZE TABLE (orvlocalmaint.cpp).
  // The stored table of that name the current user may see, after the
  // Maintain privilege and system-object checks; Format is the statement's
  // text, filled with the table's own name for the privilege check.
  TORVBaseTable* FindTableToMaintain(const char16_t* Format, const TORVString& TableName);
  // VERIFY and REPAIR: whether errors were found.
  bool CheckTableFiles(const char16_t* Format, const TORVString& TableName, bool Repair, bool StructureOnly);
  // The optimized copy's files take the table's names; a failure leaves
  // the table with its own files and deletes the copy's. The table's
  // earlier files stay under their backup-copy names.
  void ExchangeOptimizedFiles(TORVBaseTable* Table, TORVTableManager& Existing, TORVTableManager& Copy);
  // End of VERIFY, REPAIR and OPTIMIZE TABLE.

  TORVDatabaseContainer* FDatabase = nullptr;
  TORVFileManager* FFileManager = nullptr;
  bool FCreateSchemaInformation = false;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FResetting = false;
  bool FCreatingPath = false;
  std::unique_ptr<TORVDatabaseLockManager> FLockManager;
  // The commit journal while the database is open on disk for writing.
  std::unique_ptr<TORVCommitJournal> FJournal;
  // The undo record of restructurings, as the journal.
  std::unique_ptr<TORVChangeRecord> FChangeRecord;
  std::unique_ptr<TORVCatalogManager> FCatalogManager;
  std::unique_ptr<TORVTableManagers> FTableManagers;
  // The spares removed query results' managers left, for the next results'
  // managers (TORVTableSpares), last removed last, and the bytes they hold
  // together, which stay within a bound: a session that held many results
  // open and closed them keeps only so much of their memory.
  std::vector<std::unique_ptr<TORVTableSpares>> FResultSpares;
  size_t FResultSpareBytes = 0;
  void ParkResultSpares(TORVTableSpares Spares);
  void AdoptResultSpares(TORVTableManager& Manager);
  std::unique_ptr<TORVViewManagers> FViewManagers;
  std::unique_ptr<TORVRoutineManagers> FRoutineManagers;
  std::unique_ptr<TORVCachedManagers> FCachedStatementManagers;
  std::unique_ptr<TORVCachedManagers> FCachedProcedureManagers;
  TORVBaseTable* FLastCreatedTable = nullptr;
  // The contexts NewContext replaced, innermost last.
  std::vector<TORVEvaluatorContext*> FSavedContexts;
  // Each open row condition scan: its context, and the context it saved.
  struct TRowConditionContext {
    TORVEvaluatorContext* Context;
    TORVEvaluatorContext* Saved;
  };
  std::vector<TRowConditionContext> FRowConditionContexts;

  // ---- The information schema (orvlocalinfoschema.cpp; the rows each
  // table holds, orvlocalinfoload.cpp).
 public:
  // A table of the Information schema named after TableClass's table,
  // built on first use from its description, system, temporary and
  // read-only, filled by LoadMethod. No catalog update and no lock slot:
  // the table is this manager's alone.
  TORVBaseTable* CreateInformationTable(const TORVConfigObjectsClass& TableClass, bool AlwaysLoadTable,
                                        bool NonCatalogTableLoad, std::function<void(TORVBaseTable*)> LoadMethod);
  // Empties and refills the managed table as System for the effective
  // user; the manager stays open either way, so that its rows live until
  // the table is marked not loaded.
  void LoadInformationTable(TORVTableManager& TableManager);
  // The catalog was read again or written: every information table is
  // stale.
  void CatalogChanged();
  // The one information table named is stale (a session's temporary table
  // or view came or went, which writes no catalog).
  void InformationTableChanged(const TORVString& TableName);
  // The change check's first step for an information table: loads it
  // when its rows are stale (loaded for another effective user, never
  // loaded, or marked not loaded since). True when it loaded; false for
  // any other table.
  bool CheckInformationLoad(TORVTableManager& Manager, bool ManualRefresh);
  bool InInformationSchema(const TORVBaseTable* Table) const;
  bool GetInformationSchemaCreated() const { return FInformationSchemaCreated; }
  // The table manager being filled, nil between loads.
  TORVTableManager* GetInformationTableManager() const { return FInformationTableManager; }

 private:
  bool FInformationSchemaCreated = false;
  TORVTableManager* FInformationTableManager = nullptr;
};

}  // namespace orv
