// The session's stores: their managers, OPEN STORE, the store errors, the
// file statements across stores and the session's store settings.
//
// The session's stores: their managers (by the handle the store object keeps;
// the "__Temp_Files" store is open while the session is), OPEN STORE, the store
// errors, COPY, RENAME and DELETE FILE, and the backups, updates and files
// store settings.
#include <algorithm>
#include <exception>
#include <memory>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "core/orvformat.h"
#include "core/orvhandle.h"
#include "core/orvopstatus.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalstoremgr.h"
#include "storage/orvobjmgr.h"
#include "storage/orvenginemgr.h"

namespace orv {

namespace {

constexpr char16_t RemoteStoreMsg[] = u"A remote store cannot be the target of a local operation";
constexpr char16_t ReadErrorMsg[] = u"Error reading from the file %s";
constexpr char16_t WriteErrorMsg[] = u"Error writing to the file %s";

// Msg arrives already formatted; the store's type and name go ahead of it as the first two
// arguments of ORV_STORE_ERROR. Being noreturn, it lets the callers below end on it without a
// return path.
[[noreturn]] void RaiseStoreError(TORVStore* Store, const TORVString& Msg) {
  RaiseError(ORV_STORE_ERROR, {Store->GetTypeName(), Store->GetName(), Msg});
}

// The store StoreName as the current user sees it: one the user may not
// see does not exist (401).
TORVStore* FindStore(TORVLocalSessionManager& Session, const TORVString& StoreName) {
  // The configuration is held for reading just for the lookup and let go on return.
  TORVObjectReadScope Read(*Session.GetConfigManager());
  return static_cast<TORVStore*>(
      Session.GetConfig()->GetStores().FindByName(StoreName, Session.GetCurrentUser(), true));
}

// Records a store setting, after checking the store when one is named, and
// makes the session's listing of that setting's files read them afresh.
void SetStoreSetting(TORVLocalSessionManager& Session, TORVString& Setting, const TORVString& StoreName,
                     const TORVString& TableName, const TORVString& What) {
  // Run for its error alone: an unknown name raises here, before Setting changes, so the earlier
  // setting stays. An empty name skips the check and clears the setting.
  if (!StoreName.empty()) FindStore(Session, StoreName);
  Setting = StoreName;
  TORVDatabaseContainer* ConfigDatabase = Session.GetConfig()->GetConfigDatabase();
  TORVCatalog* Catalog = ConfigDatabase != nullptr ? ConfigDatabase->GetCatalog() : nullptr;
  if (Catalog != nullptr) {
    // The setting is already recorded at this point. A configuration without a database, a catalog
    // or this table just has no loaded listing to mark as stale.
    TORVBaseTable* Table = Catalog->FindTable(Catalog->GetDefaultSchema(), TableName, nullptr, false, false);
    if (Table != nullptr) Table->SetTableLoaded(false);
  }
  Session.SetStatus(What);
}

}  // namespace

// ---------------------------------------------------------------------------
// Managers

TORVStoreManager* TORVLocalSessionManager::CreateStoreManager(TORVStore* Store) {
  // The caller owns the new object. The file manager is only borrowed from the engine: the store
  // manager's destructor does not free it.
  return new TORVLocalStoreManager(Store, this, GetEngineManager()->GetFileManagerForStore(Store));
}

// Finds the store's manager through the handle kept in the store object, or makes one and records
// its handle there. Repeated calls for one store therefore share a manager, which is what lets it
// count its openers.
TORVStoreManager* TORVLocalSessionManager::GetStoreManager(TORVStore* Store) {
  if (Store->GetManagerHandle() != 0) {
    auto* Found = static_cast<TORVStoreManager*>(GetStoreManagers().FindObject(Store->GetManagerHandle()));
    auto* Local = dynamic_cast<TORVLocalStoreManager*>(Found);
    // A local manager is accepted only if it serves this very store. If the handle leads to
    // another store's manager, the code falls through, and a new manager's handle replaces the old
    // one in the store. A manager of another class is returned as found.
    if (Found != nullptr && (Local == nullptr || Local->GetStore() == Store)) return Found;
  }
  // The unique_ptr frees the manager if registering it throws. AddObject comes before GetHandle
  // because the handle the store keeps is the one under which the list can find the manager.
  std::unique_ptr<TORVStoreManager> Manager(CreateStoreManager(Store));
  GetStoreManagers().AddObject(Manager.get(), false);
  Store->SetManagerHandle(Manager->GetHandle());
  return Manager.release();
}

void TORVLocalSessionManager::RemoveStoreManager(TORVStore* Store) {
  if (Store->GetManagerHandle() == 0) return;
  TORVHandleObject* Found = GetStoreManagers().FindObject(Store->GetManagerHandle());
  // Cleared before the manager goes, so that the store does not keep a handle to a deleted object
  // even if a later step fails.
  Store->SetManagerHandle(0);
  if (Found == nullptr) return;
  // Without this, CloseTemporaryStore would call Close on freed memory after the temporary store's
  // manager is removed.
  if (Found == FTemporaryStoreManager) FTemporaryStoreManager = nullptr;
  GetStoreManagers().RemoveObject(Found, false);
  delete Found;
}

// Force-closes the managers but leaves them registered, so a store can be opened again with the
// same manager. One failure does not stop the walk: if the first and third of three managers
// throw, the second is still closed, and the first error is rethrown at the end.
void TORVLocalSessionManager::CloseStoreManagers() {
  std::exception_ptr First;
  int32_t Handle = 0;
  TORVHandleObject* Manager = nullptr;
  while (GetStoreManagers().NextObject(Handle, Manager)) {
    try {
      static_cast<TORVStoreManager*>(Manager)->Close(true);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}

// Frees the managers for good. The store objects must still exist: their handles are reset here,
// and a local manager's destructor closes an open store, which uses the store object to unlock it.
void TORVLocalSessionManager::FreeStoreManagers() noexcept {
  FTemporaryStoreManager = nullptr;
  int32_t Handle = 0;
  TORVHandleObject* Manager = nullptr;
  while (GetStoreManagers().NextObject(Handle, Manager)) {
    // Done before the delete, while the manager can still name its store. With the handle at 0, a
    // later GetStoreManager makes a new manager instead of looking for the old one.
    if (auto* Local = dynamic_cast<TORVLocalStoreManager*>(Manager)) Local->GetStore()->SetManagerHandle(0);
    GetStoreManagers().RemoveObject(Manager, false);
    delete Manager;
  }
}

void TORVLocalSessionManager::OpenTemporaryStore() {
  FTemporaryStoreManager = GetStoreManager(FConfig->GetTemporaryStore());
  FTemporaryStoreManager->Open(ltShared);
}

void TORVLocalSessionManager::CloseTemporaryStore() {
  // The pointer stays set after closing; RemoveStoreManager and FreeStoreManagers are what clear
  // it. The null test lets this run when the temporary store was never opened.
  if (FTemporaryStoreManager != nullptr) FTemporaryStoreManager->Close(true);
}

// ---------------------------------------------------------------------------
// Opening and errors

TORVStoreManager* TORVLocalSessionManager::OpenStore(const TORVString& StoreName, TORVLockType StoreLockType,
                                                     bool LocalOnly) {
  try {
    // Inside the try, so that a missing login is also reported under fcOpenStore before it is
    // passed on.
    CheckLoggedIn(FormatString(u"OPEN STORE %s", {StoreName}));
    // Held until Open has returned, so it covers the lookup, the making of the manager and its
    // lock on the store.
    TORVObjectReadScope Read(*FConfigManager);
    auto* Store = static_cast<TORVStore*>(FConfig->GetStores().FindByName(StoreName, GetCurrentUser(), true));
    // The caller needs the store's files on this machine.
    if (LocalOnly && Store->GetStoreType() == RemoteStoreType) RemoteStoreError(Store);
    // The manager may already be open for another caller. Each successful OpenStore adds one use,
    // which a CloseStore or a store scope has to give back.
    TORVStoreManager* Manager = GetStoreManager(Store);
    Manager->Open(StoreLockType);
    return Manager;
  } catch (const std::exception& E) {
    HandleException(E, fcOpenStore);
    throw;
  }
}

// Gives back one use; the store itself closes only with the last one. The caller's pointer is
// nulled once Close has returned, so a second call does nothing.
void TORVLocalSessionManager::CloseStore(TORVStoreManager*& StoreManagerToClose) {
  if (StoreManagerToClose == nullptr) return;
  StoreManagerToClose->Close(false);
  StoreManagerToClose = nullptr;
}

void TORVLocalSessionManager::StoreError(TORVStore* Store, const TORVString& Msg) { RaiseStoreError(Store, Msg); }

void TORVLocalSessionManager::RemoteStoreError(TORVStore* Store) { RaiseStoreError(Store, RemoteStoreMsg); }

void TORVLocalSessionManager::StoreReadError(TORVStore* Store, const TORVString& FileName) {
  RaiseStoreError(Store, FormatString(ReadErrorMsg, {FileName}));
}

void TORVLocalSessionManager::StoreWriteError(TORVStore* Store, const TORVString& FileName) {
  RaiseStoreError(Store, FormatString(WriteErrorMsg, {FileName}));
}

// ---------------------------------------------------------------------------
// File statements

void TORVLocalSessionManager::CopyStoreFile(const TORVString& SourceStoreName, const TORVString& SourceFileName,
                                            const TORVString& DestFileName, const TORVString& DestStoreName) {
  const TORVString Text = FormatString(u"COPY FILE %s TO %s", {SourceFileName, DestFileName});
  TORVStoreScope Source(*this, OpenStore(SourceStoreName, ltShared, false));
  // Within one store the manager copies by itself and reports its own status. The block loop below
  // could not do it: both scopes would hold the same manager, and its BeginWriteFile would cancel
  // the read just begun.
  if (DestStoreName.empty() || SameString(SourceStoreName, DestStoreName)) {
    CheckPrivilege(FindStore(*this, SourceStoreName), PrivilegeCreate, Text);
    Source->CopyFile(SourceFileName, DestFileName);
    Source.Close();
    return;
  }
  TORVStoreScope Dest(*this, OpenStore(DestStoreName, ltShared, false));
  TORVStore* SourceStore = FindStore(*this, SourceStoreName);
  // The right to create is needed on the receiving store; for the source it is enough that the
  // user can see it. The check comes before any status is reported or file opened.
  CheckPrivilege(FindStore(*this, DestStoreName), PrivilegeCreate, Text);
  bool Continue = true;
  CopyFileStatus(stStarted, SourceStore, SourceFileName);
  try {
    TORVProgressScope Progress(*this);
    TORVMemoryStream Buffer(FSettings->GetCharacterSet());
    Buffer.SetSize(StoreCopyBlockSize);
    // Each nested try undoes just what was begun before it: the inner one the write, the middle
    // one the read, and the outer one reports that the copy was not completed.
    const int64_t Size = Source->BeginReadFile(SourceFileName);
    try {
      Dest->BeginWriteFile(DestFileName);
      try {
        int64_t Copied = 0;
        // An empty source skips the loop, so the division by Size is never reached with 0, and
        // EndWriteFile still produces an empty file.
        while (Continue && Copied < Size) {
          // ReadFile writes at the buffer's position, so each block has to start from an emptied
          // buffer.
          Buffer.SetPosition(0);
          Buffer.SetSize(0);
          const int32_t Count = Source->ReadFile(Buffer, StoreCopyBlockSize);
          // A source that ends before Size bytes gives 0 here; without the error the loop would
          // never finish.
          if (Count <= 0) StoreReadError(SourceStore, SourceFileName);
          Copied += Count;
          // Multiplied in 64 bits before dividing: 3000000 of 12000000 bytes gives 25. The block
          // just read is still written when the answer is to stop.
          Continue = CheckProgressInterval(static_cast<int32_t>(Copied * 100 / Size));
          // Back to the start, because WriteFile takes only what is available from the current
          // position; left at the end, it would write nothing and raise a write error.
          Buffer.SetPosition(0);
          if (Dest->WriteFile(Buffer, Count) != Count) StoreWriteError(FindStore(*this, DestStoreName), DestFileName);
        }
        // A stop asked for by the progress check is not an error: the partial file is dropped, the
        // read ends normally and the status is stNotCompleted.
        if (Continue)
          Dest->EndWriteFile();
        else
          Dest->CancelWriteFile();
      } catch (...) {
        // When EndWriteFile itself failed, a local store has already cancelled the write, and this
        // call finds nothing to do.
        WhileUnwinding([&] { Dest->CancelWriteFile(); });
        throw;
      }
      Source->EndReadFile();
    } catch (...) {
      WhileUnwinding([&] { Source->CancelReadFile(); });
      throw;
    }
  } catch (...) {
    WhileUnwinding([&] { CopyFileStatus(stNotCompleted, SourceStore, SourceFileName); });
    throw;
  }
  CopyFileStatus(Continue ? stCompleted : stNotCompleted, SourceStore, SourceFileName);
  Dest.Close();
  Source.Close();
}

void TORVLocalSessionManager::RenameStoreFile(const TORVString& StoreName, const TORVString& FileName,
                                              const TORVString& NewFileName) {
  TORVStoreScope Manager(*this, OpenStore(StoreName, ltShared, false));
  TORVStore* Store = FindStore(*this, StoreName);
  // Checked before the started status, so a refused rename reports no status at all.
  CheckPrivilege(Store, PrivilegeAlter,
                 FormatString(u"RENAME FILE %s IN STORE %s TO %s", {FileName, StoreName, NewFileName}));
  RenameFileStatus(stStarted, Store, FileName);
  try {
    Manager->RenameFile(FileName, NewFileName);
  } catch (...) {
    WhileUnwinding([&] { RenameFileStatus(stNotCompleted, Store, FileName); });
    throw;
  }
  RenameFileStatus(stCompleted, Store, FileName);
  Manager.Close();
}

void TORVLocalSessionManager::DeleteStoreFile(const TORVString& StoreName, const TORVString& FileName) {
  TORVStoreScope Manager(*this, OpenStore(StoreName, ltShared, false));
  TORVStore* Store = FindStore(*this, StoreName);
  CheckPrivilege(Store, PrivilegeDrop, FormatString(u"DELETE FILE %s", {FileName}));
  DeleteFileStatus(stStarted, Store, FileName);
  try {
    // A local store takes a file that is not there as already deleted, so the statement then still
    // ends as completed.
    Manager->DeleteFile(FileName);
  } catch (...) {
    WhileUnwinding([&] { DeleteFileStatus(stNotCompleted, Store, FileName); });
    throw;
  }
  DeleteFileStatus(stCompleted, Store, FileName);
  Manager.Close();
}

// ---------------------------------------------------------------------------
// Settings

void TORVLocalSessionManager::SetBackupsStore(const TORVString& StoreName) {
  // The third argument names the configuration table that lists these files. If it matched no
  // table, the setting would still be recorded, but the old listing would stay loaded.
  SetStoreSetting(*this, FBackupsStore, StoreName, u"Backups", u"backups store");
}

void TORVLocalSessionManager::SetUpdatesStore(const TORVString& StoreName) {
  SetStoreSetting(*this, FUpdatesStore, StoreName, u"Updates", u"updates store");
}

void TORVLocalSessionManager::SetFilesStore(const TORVString& StoreName) {
  SetStoreSetting(*this, FFilesStore, StoreName, u"Files", u"files store");
}

}  // namespace orv
