// Dropping and renaming a database, GRANT and REVOKE on its tables, views and
// routines, and the trace text. A drop deletes each table's files before it
// lets the table go and stops at the first table whose files stay: the catalog
// file, the lock file and the folder are kept, so the database still opens and
// the drop can be tried again. The folder goes only when nothing else is in it.
// A grant changes the catalog file only (a catalog object's privileges take
// their IDs from the catalog and mark the catalog modified, never the
// configuration).
#include "local/orvlocaldbmgr.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/orverrors.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvschemaobject.h"
#include "catalog/orvtable.h"
#include "core/orvfilepath.h"
#include "core/orvopstatus.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "eval/orvviewmgr.h"
#include "exec/orvpreparedproc.h"
#include "exec/orvpreparedscript.h"
#include "exec/orvpreparedstmt.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

// ---------------------------------------------------------------------------
// Drop and rename

void TORVLocalDatabaseManager::OpenFilesExclusive() {
  FLockManager->Open();
  try {
    FCatalogManager->Open();
    LockDatabase(ltExclusive);
  } catch (...) {
    WhileUnwinding([this] { CloseFiles(false); });
    throw;
  }
}

void TORVLocalDatabaseManager::DropTableFiles(TORVBaseTable* Table) {
  const TORVEngineManagerSettings& Settings = FSessionManager->GetSettings();
  const TORVString BaseName = GetFullFileName(Table->GetInternalName());
  // A table that has no manager here and none of its files has nothing to
  // drop: the session's configuration tables until their first use. Making
  // a manager only to find that out took most of a session's close.
  if (Table->GetManagerHandle() == 0 && !Table->GetTemporary() && !Table->GetTemporaryForSession()) {
    bool AnyFile = false;
    for (const TORVString* Extension : {&Settings.GetRowExtension(), &Settings.GetIndexExtension(),
                                        &Settings.GetBlobExtension(), &Settings.GetPublishExtension()})
      if (FFileManager->FileExists(BaseName + *Extension, TORVFileOptions())) {
        AnyFile = true;
        break;
      }
    if (!AnyFile) return;
  }
  auto* Manager = static_cast<TORVTableManager*>(FTableManagers->Get(Table, true));
  Manager->Drop(false);
  // The table manager drops quietly; a file still there is deleted once
  // more so that its own failure, with the system's reason, stops the drop
  // while the catalog still lists every table not yet gone.
  std::vector<TORVString> Extensions{Settings.GetRowExtension(), Settings.GetIndexExtension()};
  if (Table->GetColumns().GetHasBlobColumns()) Extensions.push_back(Settings.GetBlobExtension());
  if (Table->GetIsPublished()) Extensions.push_back(Settings.GetPublishExtension());
  for (const TORVString& Extension : Extensions) {
    const TORVString FileName = BaseName + Extension;
    if (FFileManager->FileExists(FileName, TORVFileOptions())) FFileManager->DeleteFile(FileName);
  }
}

void TORVLocalDatabaseManager::DropSchemaObjects() {
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  TORVBaseTables& Tables = Schema->GetBaseTables();
  for (int32_t Index = Tables.GetCount() - 1; Index >= 0; --Index) {
    TORVBaseTable* Table = Tables.GetTable(Index);
    DropTableFiles(Table);
    std::unique_ptr<TORVBaseTable> Dropped(Table);
    Tables.Remove(Table);
    FTableManagers->Remove(Table);
  }
  // A view's or routine's manager refers to its object: it goes with it.
  const std::pair<TORVConfigObjects*, TORVSchemaObjectManagers*> Lists[] = {
      {&Schema->GetViews(), FViewManagers.get()},
      {&Schema->GetProcedures(), FRoutineManagers.get()},
      {&Schema->GetFunctions(), FRoutineManagers.get()}};
  for (const auto& [List, Managers] : Lists) {
    for (int32_t Index = List->GetCount() - 1; Index >= 0; --Index) {
      std::unique_ptr<TORVConfigObject> Dropped(List->GetObjects(Index));
      List->Remove(Dropped.get());
      Managers->Remove(static_cast<TORVPrivilegedSchemaObject*>(Dropped.get()));
    }
  }
}

void TORVLocalDatabaseManager::Drop(bool KeepContents) {
  const TORVString FullPath = GetFullPath();
  if (KeepContents || !FFileManager->PathExists(FullPath)) return;
  ClearCachedManagers(true);
  OpenFilesExclusive();
  try {
    DropSchemaObjects();
  } catch (...) {
    // The catalog, the lock file and the folder stay, so that what was not
    // dropped can still be reached.
    WhileUnwinding([this] { CloseFiles(true); });
    throw;
  }
  TORVFirstFailure Steps;
  Steps.Run([this] { UnlockDatabase(ltExclusive); });
  Steps.Run([this] {
    FCatalogManager->Drop();
    // Dropping keeps a copy of the catalog, which would hold the folder.
    FCatalogManager->DropBackupCopy();
  });
  Steps.Run([this, &FullPath] {
    // No session has the database open now: its journal holds no commit.
    FJournal.reset();
    FChangeRecord.reset();
    for (const char16_t* Name : {TORVCommitJournal::JournalFileName, TORVChangeRecord::RecordFileName}) {
      const TORVString File = JoinFileName(FullPath, Name);
      if (FFileManager->FileExists(File, TORVFileOptions())) FFileManager->DeleteFile(File);
    }
  });
  Steps.Run([this] { FLockManager->Drop(); });
  FUseCount = 0;
  // Never recursive: a file the database did not make keeps its folder.
  if (!FFileManager->GetVirtualOnly()) FFileManager->DeletePath(FullPath);
  Steps.Rethrow();
}

void TORVLocalDatabaseManager::Rename(const TORVString& NewName) {
  if (!FFileManager->PathExists(GetFullPath())) return;
  ClearCachedManagers(true);
  OpenFilesExclusive();
  try {
    FDatabase->SetName(NewName);
  } catch (...) {
    WhileUnwinding([this] { CloseFiles(true); });
    throw;
  }
  CloseFiles(true);
}

// ---------------------------------------------------------------------------
// Grants

TORVPrivilegedConfigObject* TORVLocalDatabaseManager::FindGrantObject(const TORVString& ObjectName,
                                                                      TORVPrivilegedCatalogObjectType ObjectType) {
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  TORVConfigObjects* List = nullptr;
  switch (ObjectType) {
    case otTable: List = &Schema->GetBaseTables(); break;
    case otView: List = &Schema->GetViews(); break;
    case otProcedure: List = &Schema->GetProcedures(); break;
    case otFunction: List = &Schema->GetFunctions(); break;
    default: throw std::logic_error("grant on an object type outside the catalog kinds");
  }
  return static_cast<TORVPrivilegedConfigObject*>(List->FindByName(ObjectName, true));
}

void TORVLocalDatabaseManager::ChangePrivilege(const TORVString& StatementText, const TORVString& AuthorizationName,
                                               const TORVString& ObjectName,
                                               TORVPrivilegedCatalogObjectType ObjectType,
                                               const TORVString& PrivilegeName, bool Grant,
                                               const std::function<void(TORVPrivilegedConfigObject&,
                                                                        TORVAuthorization&)>& Change) {
  CheckOpened(StatementText);
  FSessionManager->CheckAdministrator(StatementText);
  CheckNotReadOnly(StatementText);
  TORVConfig* Config = FSessionManager->GetConfig();
  TORVObjectReadScope ConfigRead(*FSessionManager->GetConfigManager());
  FCatalogManager->BeginUpdate();
  try {
    auto* Authorization =
        static_cast<TORVAuthorization*>(Config->GetAuthorizations().FindByName(AuthorizationName, true));
    TORVPrivilegedConfigObject* Object = FindGrantObject(ObjectName, ObjectType);
    auto Status = [&](TORVOperationStatus State) {
      if (Grant)
        FSessionManager->GrantPrivilegeStatus(State, Object, PrivilegeName);
      else
        FSessionManager->RevokePrivilegeStatus(State, Object, PrivilegeName);
    };
    Status(stStarted);
    try {
      if (!FSessionManager->SystemUser(nullptr)) Object->CheckSystemObject();
      Change(*Object, *Authorization);
      FCatalogManager->EndUpdate();
      Status(stCompleted);
    } catch (...) {
      WhileUnwinding([&] { Status(stNotCompleted); });
      throw;
    }
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

void TORVLocalDatabaseManager::GrantPrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                                              TORVPrivilegedCatalogObjectType ObjectType,
                                              TORVPrivilegeNumber PrivilegeToGrant) {
  const TORVString PrivilegeName = GetPrivilegeName(PrivilegeToGrant);
  ChangePrivilege(FormatString(u"GRANT %s ON %s TO %s", {PrivilegeName, ObjectName, AuthorizationName}),
                  AuthorizationName, ObjectName, ObjectType, PrivilegeName, true,
                  [this, PrivilegeToGrant](TORVPrivilegedConfigObject& Object, TORVAuthorization& To) {
                    if (PrivilegeToGrant == PrivilegeAll)
                      Object.GrantAllPrivileges(FSessionManager->GetCurrentUser(), &To);
                    else
                      Object.GrantPrivilege(FSessionManager->GetCurrentUser(), &To, PrivilegeToGrant);
                  });
}

void TORVLocalDatabaseManager::RevokePrivilege(const TORVString& AuthorizationName, const TORVString& ObjectName,
                                               TORVPrivilegedCatalogObjectType ObjectType,
                                               TORVPrivilegeNumber PrivilegeToRevoke) {
  const TORVString PrivilegeName = GetPrivilegeName(PrivilegeToRevoke);
  ChangePrivilege(FormatString(u"REVOKE %s ON %s FROM %s", {PrivilegeName, ObjectName, AuthorizationName}),
                  AuthorizationName, ObjectName, ObjectType, PrivilegeName, false,
                  [PrivilegeToRevoke](TORVPrivilegedConfigObject& Object, TORVAuthorization& From) {
                    if (PrivilegeToRevoke == PrivilegeAll)
                      Object.RevokeAllPrivileges(&From);
                    else
                      Object.RevokePrivilege(&From, PrivilegeToRevoke);
                  });
}

// ---------------------------------------------------------------------------
// Trace

TORVString TORVLocalDatabaseManager::GetTraceData() {
  TORVString Result;
  auto Append = [&Result](const TORVString& Item) {
    if (!Result.empty()) Result += u"\r\n\r\n";
    Result += Item;
  };
  Append(u"Database Objects");
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (GetScriptManagers().NextObject(Handle, Object)) {
    TORVDatabaseScript* Script = static_cast<TORVLocalScriptManager*>(Object)->GetScript();
    Append(u"Script: " + (Script != nullptr ? Script->GetExpression() : TORVString()));
  }
  Handle = 0;
  while (GetProcedureManagers().NextObject(Handle, Object)) {
    // A manager not prepared, or reset, has no routine yet.
    TORVRoutineManager* Routine = static_cast<TORVLocalProcedureManager*>(Object)->GetRoutineManager();
    Append(u"Procedure: " +
           (Routine != nullptr && Routine->GetRoutine() != nullptr ? Routine->GetRoutine()->GetName() : TORVString()));
  }
  Handle = 0;
  while (GetStatementManagers().NextObject(Handle, Object)) {
    TORVDatabaseStatement* Statement = static_cast<TORVLocalStatementManager*>(Object)->GetStatement();
    Append(u"Statement: " + (Statement != nullptr ? Statement->GetExpression() : TORVString()));
  }
  Handle = 0;
  while (GetCursors().NextObject(Handle, Object))
    Append(u"Cursor: " + static_cast<TORVCursor*>(Object)->GetName());
  Append(u"Temporary Views/Tables");
  if (FCatalog == nullptr) return Result;
  TORVSchema* Schema = FCatalog->GetDefaultSchema();
  TORVViews& Views = Schema->GetTemporaryViews();
  for (int32_t Index = 0; Index < Views.GetCount(); ++Index)
    Append(u"View: " + Views.GetView(Index)->GetDefinition().GetExpression());
  TORVTemporaryTables& Tables = Schema->GetTemporaryTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) Append(u"Table: " + Tables.GetTable(Index)->GetName());
  return Result;
}

}  // namespace orv
