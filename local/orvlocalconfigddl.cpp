#include "local/orvlocalconfigddl.h"

#include <memory>
#include <stdexcept>

#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvlockable.h"
#include "catalog/orvstore.h"
#include "catalog/orvuser.h"
#include "core/orvcommon.h"
#include "core/orvopstatus.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalstoremgr.h"
#include "storage/orvlockmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

namespace {

TORVLockableConfigObject* LockableKindObject(TORVConfigObject* Object) {
  auto* Result = dynamic_cast<TORVLockableConfigObject*>(Object);
  if (Result == nullptr) throw std::logic_error("A configuration kind that locks needs lockable objects");
  return Result;
}

}  // namespace

// ---------------------------------------------------------------------------
// The shape

TORVString TORVConfigDDL::StatementText(const char16_t* Verb, const TORVString& Name) const {
  return FormatString(u"%s %s %s", {Verb, FKind.Keyword, Name});
}

TORVConfigObjects& TORVConfigDDL::List() { return FKind.List(*FSession.GetConfig()); }

void TORVConfigDDL::Begin(const TORVString& Text, const TORVString* OwnName) {
  FSession.CheckLoggedIn(Text);
  if (OwnName == nullptr || !IsOwnUser(*OwnName)) FSession.CheckAdministrator(Text);
  FSession.CheckNotReadOnly(Text);
  FSession.GetConfigManager()->BeginUpdate();
}

bool TORVConfigDDL::IsOwnUser(const TORVString& Name) const {
  return FKind.OwnUserAlter && FSession.GetCurrentUser() != nullptr &&
         SameString(Name, FSession.GetCurrentUser()->GetName());
}

// Begin, End and Cancel each decide it by the same comparison; the current
// user does not change in between.
bool TORVConfigDDL::AlterLocks(TORVConfigObject* Object) const {
  return FKind.AlterLocks && !IsOwnUser(Object->GetName());
}

void TORVConfigDDL::CheckSystemObject(TORVSystemObjectCheck Check, TORVConfigObject* Object) {
  if (Check == scAlways || (Check == scUnlessSystem && !FSession.SystemUser(nullptr))) Object->CheckSystemObject();
}

void TORVConfigDDL::LockExclusive(TORVConfigObject* Object) {
  FSession.GetLockManager()->LockObject(LockableKindObject(Object), ltExclusive, -1);
}

void TORVConfigDDL::UnlockExclusive(TORVConfigObject* Object) {
  // Nothing when the lock is not held, so a cancel after a failed lock
  // attempt is safe.
  FSession.GetLockManager()->UnlockObject(LockableKindObject(Object), ltExclusive);
}

TORVConfigObject* TORVConfigDDL::BeginCreate(const TORVString& NewName) {
  Begin(StatementText(u"CREATE", NewName));
  std::unique_ptr<TORVConfigObject> Made;
  try {
    Made.reset(FKind.NewObject(FSession));
    Made->SetName(NewName);
  } catch (...) {
    // Nothing was sent yet; the object never reached the caller.
    Made.reset();
    WhileUnwinding([this] { FSession.GetConfigManager()->CancelUpdate(); });
    throw;
  }
  FSession.CreateStatus(stStarted, Made.get());
  return Made.release();
}

void TORVConfigDDL::EndCreate(TORVConfigObject* NewObject) {
  List().Add(NewObject);
  if (FKind.CreateExtra != nullptr) FKind.CreateExtra(FSession, NewObject);
  FSession.GetConfigManager()->EndUpdate();
  FSession.CreateStatus(stCompleted, NewObject);
}

void TORVConfigDDL::CancelCreate(TORVConfigObject* NewObject) {
  FSession.CreateStatus(stNotCompleted, NewObject);
  // Once added, the list owns it; the cancel reads the file back and the
  // reload frees it.
  if (NewObject->GetPosition() == -1) delete NewObject;
  FSession.GetConfigManager()->CancelUpdate();
}

TORVConfigObject* TORVConfigDDL::BeginAlter(const TORVString& ExistingName) {
  Begin(StatementText(u"ALTER", ExistingName), &ExistingName);
  TORVConfigObject* Existing = nullptr;
  try {
    Existing = List().FindByName(ExistingName, true);
    FSession.AlterStatus(stStarted, Existing, TORVString());
    CheckSystemObject(FKind.AlterCheck, Existing);
    if (AlterLocks(Existing)) LockExclusive(Existing);
  } catch (...) {
    WhileUnwinding([&] { CancelAlter(Existing); });
    throw;
  }
  return Existing;
}

void TORVConfigDDL::EndAlter(TORVConfigObject* ExistingObject, const std::function<void()>& Work) {
  if (AlterLocks(ExistingObject)) UnlockExclusive(ExistingObject);
  if (Work) Work();
  FSession.GetConfigManager()->EndUpdate();
  FSession.AlterStatus(stCompleted, ExistingObject, TORVString());
}

void TORVConfigDDL::CancelAlter(TORVConfigObject* ExistingObject) {
  if (ExistingObject != nullptr) {
    try {
      if (AlterLocks(ExistingObject)) UnlockExclusive(ExistingObject);
    } catch (...) {
      WhileUnwinding([&] { FSession.AlterStatus(stNotCompleted, ExistingObject, TORVString()); });
      WhileUnwinding([this] { FSession.GetConfigManager()->CancelUpdate(); });
      throw;
    }
    FSession.AlterStatus(stNotCompleted, ExistingObject, TORVString());
  }
  FSession.GetConfigManager()->CancelUpdate();
}

void TORVConfigDDL::RunOnExisting(const TORVString& Name, TORVObjectStatus Status,
                                  const std::function<void(TORVConfigObject*)>& Steps,
                                  const std::function<void(TORVConfigObject*)>& Finally) {
  TORVConfigObject* Object = nullptr;
  try {
    Object = List().FindByName(Name, true);
  } catch (...) {
    WhileUnwinding([this] { FSession.GetConfigManager()->CancelUpdate(); });
    throw;
  }
  (FSession.*Status)(stStarted, Object);
  try {
    Steps(Object);
    FSession.GetConfigManager()->EndUpdate();
  } catch (...) {
    if (Finally) WhileUnwinding([&] { Finally(Object); });
    WhileUnwinding([&] { (FSession.*Status)(stNotCompleted, Object); });
    // A cancel that reads the file back frees every object the list still
    // owns, so whether this one left its list is asked before.
    const bool Removed = Object->GetRemoved();
    WhileUnwinding([this] { FSession.GetConfigManager()->CancelUpdate(); });
    if (Removed) delete Object;
    throw;
  }
  try {
    (FSession.*Status)(stCompleted, Object);
    if (Finally) Finally(Object);
  } catch (...) {
    if (Object->GetRemoved()) delete Object;
    throw;
  }
  if (Object->GetRemoved()) delete Object;
}

void TORVConfigDDL::Drop(const TORVString& Name, bool KeepContents) {
  Begin(StatementText(u"DROP", Name));
  bool HeldUntilEnd = false;
  RunOnExisting(
      Name, &TORVLocalSessionManager::DropStatus,
      [&](TORVConfigObject* Object) {
        CheckSystemObject(FKind.DropCheck, Object);
        if (FKind.DropLock == dlAroundSteps) {
          // Taken outside the release, so that a refused lock never
          // releases one the session already held.
          LockExclusive(Object);
          try {
            if (FKind.DropSteps != nullptr) FKind.DropSteps(FSession, Object, KeepContents);
          } catch (...) {
            WhileUnwinding([&] { UnlockExclusive(Object); });
            throw;
          }
          UnlockExclusive(Object);
        } else {
          if (FKind.DropSteps != nullptr) FKind.DropSteps(FSession, Object, KeepContents);
          if (FKind.DropLock == dlUntilEnd) {
            LockExclusive(Object);
            HeldUntilEnd = true;
          }
        }
        List().Remove(Object);
      },
      [&](TORVConfigObject* Object) {
        // Only a lock this drop took: one the session held before stays.
        if (HeldUntilEnd) UnlockExclusive(Object);
      });
}

void TORVConfigDDL::Rename(const TORVString& ExistingName, const TORVString& NewName) {
  Begin(FormatString(u"RENAME %s %s TO %s", {FKind.Keyword, ExistingName, NewName}));
  RunOnExisting(ExistingName, &TORVLocalSessionManager::RenameStatus, [&](TORVConfigObject* Object) {
    CheckSystemObject(FKind.RenameCheck, Object);
    List().CheckRename(Object, NewName);
    if (FKind.RenameLocks) LockExclusive(Object);
    try {
      if (FKind.RenameSteps != nullptr) FKind.RenameSteps(FSession, Object, NewName);
      Object->SetName(NewName);
      if (FKind.RenameInternalName) Object->SetInternalName(NewName);
    } catch (...) {
      if (FKind.RenameLocks) WhileUnwinding([&] { UnlockExclusive(Object); });
      throw;
    }
    if (FKind.RenameLocks) UnlockExclusive(Object);
  });
}

void DropReferencesAndCheck(TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents) {
  DropReferences(Session, Object, KeepContents);
  CheckNotReferenced(Session, Object, KeepContents);
}

void CheckNotReferenced(TORVLocalSessionManager&, TORVConfigObject* Object, bool) {
  Object->CheckDependencies(u"dropped");
}

void DropReferences(TORVLocalSessionManager&, TORVConfigObject* Object, bool) { Object->DropDependencies(); }

void RenameReferences(TORVLocalSessionManager&, TORVConfigObject* Object, const TORVString& NewName) {
  Object->AlterDependencies(NewName);
}

// ---------------------------------------------------------------------------
// Databases

const TORVConfigKind& DatabaseKind() {
  static const TORVConfigKind Kind{
      u"DATABASE",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetDatabases(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        // The current user owns what it creates.
        std::unique_ptr<TORVConfigObject> Made(
            Session.GetConfig()->GetDatabases().GetNewObject(Session.GetCurrentUser()));
        static_cast<TORVDatabaseContainer*>(Made.get())->GrantDefaultPrivileges();
        return Made.release();
      },
      nullptr,
      scAlways,
      false,
      scUnlessSystem,
      [](TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents) {
        auto* Database = static_cast<TORVDatabaseContainer*>(Object);
        Session.GetDatabaseManager(Database)->Drop(KeepContents);
        Session.RemoveDatabaseManager(Database);
      },
      scUnlessSystem,
      true,
      false,
      dlNone,
      false,
      nullptr};
  return Kind;
}

namespace {

// The catalog file rewritten by Manager in the form the new definition
// gives it (its encryption), the existing definition taking the new one
// inside the catalog's update.
void RewriteCatalog(TORVLocalDatabaseManager* Manager, TORVDatabaseContainer* ExistingDatabase,
                    TORVDatabaseContainer* NewDatabase) {
  TORVCatalogManager* Catalog = Manager->GetCatalogManager();
  Catalog->BeginUpdate();
  try {
    ExistingDatabase->Assign(NewDatabase, false);
    Manager->GetCatalog()->SetModified(true);
    Catalog->Initialize();
    Catalog->EndUpdate();
  } catch (...) {
    WhileUnwinding([&] { Catalog->CancelUpdate(); });
    throw;
  }
}

// Close(False), and the session lets the manager go even when the close
// raises.
void CloseAndRemove(TORVLocalSessionManager& Session, TORVLocalDatabaseManager* Manager,
                    TORVDatabaseContainer* Database) {
  try {
    Manager->Close(false);
  } catch (...) {
    WhileUnwinding([&] { Session.RemoveDatabaseManager(Database); });
    throw;
  }
  Session.RemoveDatabaseManager(Database);
}

// The existing definition takes the new one while Existing holds the
// database exclusively; a changed place or catalog encryption writes the
// catalog in its new form (at the new place through a second manager). No
// table file is copied or moved.
void ChangeDefinition(TORVLocalSessionManager& Session, TORVLocalDatabaseManager* Existing,
                      TORVDatabaseContainer* ExistingDatabase, TORVDatabaseContainer* NewDatabase) {
  const bool SamePlace = ExistingDatabase->GetInMemory() == NewDatabase->GetInMemory() &&
                         SameString(ExistingDatabase->GetPath(), NewDatabase->GetPath());
  if (SamePlace && ExistingDatabase->GetEncryptedCatalog() == NewDatabase->GetEncryptedCatalog()) {
    ExistingDatabase->Assign(NewDatabase, false);
    return;
  }
  if (SamePlace) {
    RewriteCatalog(Existing, ExistingDatabase, NewDatabase);
    return;
  }
  // The caller marks its definition temporary so that filling it in marks
  // nothing modified; a manager made for a temporary database writes no
  // catalog file, and this one is to write it at the new place.
  NewDatabase->SetTemporary(false);
  TORVLocalDatabaseManager* Second = Session.GetDatabaseManager(NewDatabase);
  try {
    Second->Open(ltExclusive);
  } catch (...) {
    WhileUnwinding([&] { Session.RemoveDatabaseManager(NewDatabase); });
    throw;
  }
  try {
    RewriteCatalog(Second, ExistingDatabase, NewDatabase);
  } catch (...) {
    WhileUnwinding([&] { CloseAndRemove(Session, Second, NewDatabase); });
    throw;
  }
  CloseAndRemove(Session, Second, NewDatabase);
}

// What ALTER DATABASE does before the configuration is written. Without
// the database's folder only the definition changes and nothing opens.
// NewDatabase is freed and nil when it returns; after a failure it is the
// caller's cancel that frees it.
void AlterDatabaseFiles(TORVLocalSessionManager& Session, TORVDatabaseContainer* ExistingDatabase,
                        TORVDatabaseContainer*& NewDatabase) {
  TORVLocalDatabaseManager* Existing = Session.GetDatabaseManager(ExistingDatabase);
  const bool HasFiles = Existing->GetFileManager()->PathExists(Existing->GetFullPath());
  if (HasFiles) {
    Existing->Open(ltExclusive);
    try {
      ChangeDefinition(Session, Existing, ExistingDatabase, NewDatabase);
    } catch (...) {
      WhileUnwinding([&] { CloseAndRemove(Session, Existing, ExistingDatabase); });
      throw;
    }
  } else {
    ExistingDatabase->Assign(NewDatabase, false);
  }
  delete NewDatabase;
  NewDatabase = nullptr;
  // The next use builds a fresh manager from the changed definition (a
  // manager keeps the file manager of the place it was made for).
  if (HasFiles)
    CloseAndRemove(Session, Existing, ExistingDatabase);
  else if (!Existing->GetOpened())
    Session.RemoveDatabaseManager(ExistingDatabase);
}

}  // namespace

TORVDatabaseContainer* TORVLocalSessionManager::BeginCreateDatabase(const TORVString& NewDatabaseName) {
  return static_cast<TORVDatabaseContainer*>(TORVConfigDDL(*this, DatabaseKind()).BeginCreate(NewDatabaseName));
}

void TORVLocalSessionManager::EndCreateDatabase(TORVDatabaseContainer* NewDatabase) {
  TORVConfigDDL(*this, DatabaseKind()).EndCreate(NewDatabase);
}

void TORVLocalSessionManager::CancelCreateDatabase(TORVDatabaseContainer* NewDatabase) {
  TORVConfigDDL(*this, DatabaseKind()).CancelCreate(NewDatabase);
}

TORVDatabaseContainer* TORVLocalSessionManager::BeginAlterDatabase(const TORVString& ExistingDatabaseName) {
  return static_cast<TORVDatabaseContainer*>(TORVConfigDDL(*this, DatabaseKind()).BeginAlter(ExistingDatabaseName));
}

void TORVLocalSessionManager::EndAlterDatabase(TORVDatabaseContainer* ExistingDatabase,
                                               TORVDatabaseContainer*& NewDatabase) {
  TORVConfigDDL(*this, DatabaseKind()).EndAlter(ExistingDatabase, [&] {
    AlterDatabaseFiles(*this, ExistingDatabase, NewDatabase);
  });
}

void TORVLocalSessionManager::CancelAlterDatabase(TORVDatabaseContainer* ExistingDatabase,
                                                  TORVDatabaseContainer*& NewDatabase) {
  delete NewDatabase;
  NewDatabase = nullptr;
  TORVConfigDDL(*this, DatabaseKind()).CancelAlter(ExistingDatabase);
}

void TORVLocalSessionManager::DropDatabase(const TORVString& DatabaseName, bool KeepContents) {
  TORVConfigDDL(*this, DatabaseKind()).Drop(DatabaseName, KeepContents);
}

void TORVLocalSessionManager::RenameDatabase(const TORVString& ExistingDatabaseName,
                                             const TORVString& NewDatabaseName) {
  TORVConfigDDL(*this, DatabaseKind()).Rename(ExistingDatabaseName, NewDatabaseName);
}

TORVDatabaseManager* TORVLocalSessionManager::OpenDatabase(const TORVString& DatabaseName,
                                                          TORVLockType DatabaseLockType) {
  try {
    CheckLoggedIn(FormatString(u"OPEN DATABASE %s", {DatabaseName}));
    TORVObjectReadScope Read(*FConfigManager);
    // The raising lookup with the user: a database the user may not see
    // does not exist for this statement.
    auto* Database =
        static_cast<TORVDatabaseContainer*>(FConfig->GetDatabases().FindByName(DatabaseName, FCurrentUser, true));
    TORVLocalDatabaseManager* Manager = GetDatabaseManager(Database);
    Manager->Open(DatabaseLockType);
    return Manager;
  } catch (const std::exception& E) {
    HandleException(E, fcOpenDatabase);
    throw;
  }
}

void TORVLocalSessionManager::CloseDatabase(TORVDatabaseManager*& DatabaseManagerToClose) {
  TORVDatabaseManager* Closing = DatabaseManagerToClose;
  DatabaseManagerToClose = nullptr;
  Closing->Close(false);
}

// ---------------------------------------------------------------------------
// Stores

const TORVConfigKind& StoreKind() {
  static const TORVConfigKind Kind{
      u"STORE",
      [](TORVConfig& Config) -> TORVConfigObjects& { return Config.GetStores(); },
      [](TORVLocalSessionManager& Session) -> TORVConfigObject* {
        // No owner: a store is the engine's, whoever creates it.
        TORVConfig& Config = *Session.GetConfig();
        std::unique_ptr<TORVStore> Made(static_cast<TORVStore*>(Config.GetStores().GetNewObject()));
        Made->SetLockSlot(Config.GetNewStoreLockSlot());
        Made->GrantDefaultPrivileges();
        return Made.release();
      },
      nullptr,
      scNever,
      true,
      scUnlessSystem,
      [](TORVLocalSessionManager& Session, TORVConfigObject* Object, bool KeepContents) {
        auto* Store = static_cast<TORVStore*>(Object);
        // Only a store of this machine has files here to drop; another
        // server's store keeps its own.
        if (auto* Local = dynamic_cast<TORVLocalStoreManager*>(Session.GetStoreManager(Store)))
          Local->Drop(KeepContents);
        Session.RemoveStoreManager(Store);
      },
      scUnlessSystem,
      true,
      false,
      dlNone,
      false,
      nullptr};
  return Kind;
}

TORVStore* TORVLocalSessionManager::BeginCreateStore(const TORVString& NewStoreName) {
  return static_cast<TORVStore*>(TORVConfigDDL(*this, StoreKind()).BeginCreate(NewStoreName));
}

void TORVLocalSessionManager::EndCreateStore(TORVStore* NewStore) {
  TORVConfigDDL(*this, StoreKind()).EndCreate(NewStore);
}

void TORVLocalSessionManager::CancelCreateStore(TORVStore* NewStore) {
  TORVConfigDDL(*this, StoreKind()).CancelCreate(NewStore);
}

TORVStore* TORVLocalSessionManager::BeginAlterStore(const TORVString& ExistingStoreName) {
  return static_cast<TORVStore*>(TORVConfigDDL(*this, StoreKind()).BeginAlter(ExistingStoreName));
}

void TORVLocalSessionManager::EndAlterStore(TORVStore* ExistingStore) {
  TORVConfigDDL(*this, StoreKind()).EndAlter(ExistingStore);
}

void TORVLocalSessionManager::CancelAlterStore(TORVStore* ExistingStore) {
  TORVConfigDDL(*this, StoreKind()).CancelAlter(ExistingStore);
}

void TORVLocalSessionManager::DropStore(const TORVString& StoreName, bool KeepContents) {
  TORVConfigDDL(*this, StoreKind()).Drop(StoreName, KeepContents);
}

void TORVLocalSessionManager::RenameStore(const TORVString& ExistingStoreName, const TORVString& NewStoreName) {
  TORVConfigDDL(*this, StoreKind()).Rename(ExistingStoreName, NewStoreName);
}

}  // namespace orv
