/*
 * Keeps a private, editable copy of a cursor's rows in a separate local session and hands back the
 * changes made to that copy as a stream. The owning session builds its manager on first demand;
 * the manager opens the cache session, which in turn opens its cache database. A cursor then goes
 * through StartCachingCursor for a temporary table, LoadCursor to fill it, GetUpdatesForCursor or
 * DiscardUpdatesForCursor for the logged changes, and FreeCachingCursor by handle. Manager and
 * cache session point at each other, and whichever goes first clears the other's pointer.
 */
#include "local/orvlocalcacheupd.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvenv.h"
#include "core/orvhandle.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstream.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvindexcursor.h"
#include "local/orvlocaldbmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

// ---------------------------------------------------------------------------
// The owning session's members

TORVCachedUpdatesManager* TORVLocalSessionManager::GetCachedUpdatesManager() {
  // The member is set only after Open has succeeded, so a failed open leaves it empty and the next
  // call tries again.
  if (!FCachedUpdatesManager) FCachedUpdatesManager = CreateCachedUpdatesManager();
  return FCachedUpdatesManager.get();
}

std::unique_ptr<TORVCachedUpdatesManager> TORVLocalSessionManager::CreateCachedUpdatesManager() {
  auto Manager = std::make_unique<TORVCachedUpdatesManager>(GetEngineManager(), this);
  Manager->Open();
  return Manager;
}

// Without CreateIt the answer is nil until something has asked for caching, so a mere lookup opens
// no cache session.
TORVCursorUpdatesCache* TORVLocalSessionManager::GetCursorUpdatesCache(bool CreateIt) {
  if (CreateIt) return GetCachedUpdatesManager();
  return FCachedUpdatesManager.get();
}

// ---------------------------------------------------------------------------
// The cache session

TORVCachedUpdatesSessionManager::TORVCachedUpdatesSessionManager(TORVEngineManager* EngineManagerToUse,
                                                                 bool AcquireLock, bool CreateConfigInformation)
    : TORVLocalSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation) {}

void TORVCachedUpdatesSessionManager::BeforeDestruction() {
  // The engine frees its sessions in handle order when it closes, so the
  // cache session may go before the session whose cache it is.
  if (FOwner != nullptr) FOwner->CacheSessionFreed();
  FOwner = nullptr;
  TORVLocalSessionManager::BeforeDestruction();
}

// Nil makes GetCachedUpdatesManager answer nil on this session too; a manager here would need yet
// another cache session.
std::unique_ptr<TORVCachedUpdatesManager> TORVCachedUpdatesSessionManager::CreateCachedUpdatesManager() {
  return nullptr;
}

void TORVCachedUpdatesSessionManager::InternalOpen() {
  TORVLocalSessionManager::InternalOpen();
  TORVDatabaseContainer* CacheDatabase = GetConfig()->GetCacheDatabase();
  // The path must be in place before OpenCacheDatabase opens the database there.
  CacheDatabase->SetPath(GetSessionFolder() + CacheDatabase->GetName());
  OpenCacheDatabase();
}

void TORVCachedUpdatesSessionManager::InternalClose() {
  TORVFirstFailure Steps;
  Steps.Run([this] { CloseCacheDatabase(); });
  Steps.Run([this] { DropCacheDatabase(); });
  // The database manager belongs to the session, whose inherited close comes next, so the pointer
  // is dropped before it can go stale.
  FCacheDatabaseManager = nullptr;
  Steps.Run([this] { TORVLocalSessionManager::InternalClose(); });
  Steps.Rethrow();
}

void TORVCachedUpdatesSessionManager::LoginSystemUser() { SetCurrentUser(GetConfig()->GetSystemUser()); }

void TORVCachedUpdatesSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TORVCachedUpdatesSessionManager::OpenCacheDatabase() {
  // The pointer is set before Open, so that CloseCacheDatabase and DropCacheDatabase still find
  // the manager when the open fails.
  FCacheDatabaseManager = GetDatabaseManager(GetConfig()->GetCacheDatabase());
  FCacheDatabaseManager->Open(ltShared);
}

void TORVCachedUpdatesSessionManager::CloseCacheDatabase() {
  if (FCacheDatabaseManager != nullptr) FCacheDatabaseManager->Close(true);
}

void TORVCachedUpdatesSessionManager::DropCacheDatabase() {
  if (FCacheDatabaseManager == nullptr) return;
  // TORVCachedUpdatesManager::Close logs the System user out before it closes the session, so no
  // user is current when InternalClose gets here and the drop has to set one itself.
  TORVCurrentUserScope System(*this);
  SetCurrentUser(GetConfig()->GetSystemUser());
  FCacheDatabaseManager->Drop(false);
}

// ---------------------------------------------------------------------------
// The manager

TORVCachedUpdatesManager::TORVCachedUpdatesManager(TORVEngineManager* EngineManagerToUse,
                                                   TORVSessionManager* SessionManagerToUse)
    : FEngineManager(EngineManagerToUse), FSessionManager(SessionManagerToUse) {
  FCacheSessionManager = CreateSessionManager<TORVCachedUpdatesSessionManager>(FEngineManager, false, false);
  FCacheSessionManager->FOwner = this;
}

TORVCachedUpdatesManager::~TORVCachedUpdatesManager() {
  try {
    Close();
  } catch (...) {
    // A destructor never raises; the session's own close below drops what
    // is left.
  }
  if (FCacheSessionManager == nullptr) return;
  // Cleared before the free, because BeforeDestruction would otherwise call CacheSessionFreed on a
  // manager already being destroyed.
  FCacheSessionManager->FOwner = nullptr;
  FreeSessionManager(FCacheSessionManager);
}

// With FOpened false, Close and FindCachingCursor return before they touch the freed session, and
// Open raises a logic_error instead of using it.
void TORVCachedUpdatesManager::CacheSessionFreed() {
  FCacheSessionManager = nullptr;
  FOpened = false;
}

void TORVCachedUpdatesManager::CacheError(TORVCursor& Cursor, const TORVString& Msg) {
  RaiseError(ORV_CACHE_UPDATES_ERROR, {Cursor.GetName(), Msg});
}

void TORVCachedUpdatesManager::Open() {
  if (FOpened) return;
  if (FCacheSessionManager == nullptr) throw std::logic_error("the cache session was freed with the engine");
  // The settings go in before the session opens. The owner's character set is read only here, so a
  // later change of it reaches the cache only after Close and another Open.
  TORVLocalSessionEngineManagerSettings& Settings = FCacheSessionManager->GetSettings();
  Settings.SetCharacterSet(FSessionManager->GetCharacterSet());
  Settings.SetConfigMemory(true);
  Settings.SetConfigMemorySessionIsolation(true);
  Settings.SetLogCategories(0);
  TORVEnvironment& Env = Environment();
  FCacheSessionManager->Open(Env.GetComputerName() + u":" + IntToString(Env.GetProcessID()),
                             TORVCachedUpdatesSessionManager::CacheSessionName,
                             TORVCachedUpdatesSessionManager::CacheSessionDescription);
  try {
    FCacheSessionManager->LoginSystemUser();
  } catch (...) {
    // The session is open but FOpened is still false, so this manager's own Close would do
    // nothing; the session is closed directly.
    WhileUnwinding([this] { FCacheSessionManager->Close(); });
    throw;
  }
  FOpened = true;
}

void TORVCachedUpdatesManager::Close() {
  if (!FOpened) return;
  // Cleared before the steps that can fail, so a later Close, such as the destructor's, does not
  // repeat them.
  FOpened = false;
  FCacheSessionManager->LogoutSystemUser();
  FCacheSessionManager->Close();
}

// A key of two or more columns passes, even with the row identifier among them. A single column
// passes only when its source column is known and not at position 0: a key on position 3 is
// accepted, one on position 0 refused. No index list, no primary key or a key without columns is
// refused as well.
void TORVCachedUpdatesManager::CheckForPrimaryKey(TORVCursor& Cursor) {
  TORVCursorIndexes* Indexes = Cursor.GetIndexes();
  const int32_t KeyNumber = Indexes != nullptr ? Indexes->GetIndexNumberForType(itPrimaryKey) : -1;
  bool Usable = false;
  if (KeyNumber >= 0) {
    TORVIndexColumns& Columns = *Indexes->GetIndex(KeyNumber)->GetIndexColumns();
    if (Columns.GetCount() > 1) {
      Usable = true;
    } else if (Columns.GetCount() == 1) {
      // Column 0 is the row identifier, which the copy gives new values.
      TORVColumn* Source = Columns.GetIndexColumn(0)->GetSourceColumn();
      Usable = Source != nullptr && Source->GetPosition() != 0;
    }
  }
  if (!Usable) CacheError(Cursor, ORV_CACHE_PRIMARY_KEY_DETAIL);
}

TORVBaseTable& TORVCachedUpdatesManager::CacheTable(TORVIndexedLocalCursor& CacheCursor) {
  auto* Table = dynamic_cast<TORVBaseTable*>(CacheCursor.GetTable());
  if (Table == nullptr) throw std::logic_error("a caching cursor without its cache table");
  return *Table;
}

TORVIndexedLocalCursor* TORVCachedUpdatesManager::StartCachingCursor(TORVCursor& CursorToCache) {
  CheckForPrimaryKey(CursorToCache);
  Open();
  TORVLocalDatabaseManager* Database = FCacheSessionManager->GetCacheDatabaseManager();
  TORVBaseTable* Table = Database->BeginCreateTemporaryTable(CursorToCache.GetName(), false);
  // A failure up to EndCreateTemporaryTable cancels the unfinished table; after it the table
  // exists in the database and must be removed instead, hence the two try blocks.
  try {
    Table->GetColumns().Assign(CursorToCache.GetColumns(), true);
    Table->GetIndexes().Assign(CursorToCache.GetIndexes(), true);
    Table->SetIsPublished(true);
    Table->SetCached(true);
    Database->EndCreateTemporaryTable(Table);
  } catch (...) {
    WhileUnwinding([&] { Database->CancelCreateTemporaryTable(Table); });
    throw;
  }
  try {
    // If a later step throws, Opened is destroyed before the handler runs, so the cursor is gone
    // when its table is removed.
    std::unique_ptr<TORVCursor> Opened(Database->OpenTable(u"", Table->GetName(), false, true));
    auto* Cursor = dynamic_cast<TORVIndexedLocalCursor*>(Opened.get());
    if (Cursor == nullptr) throw std::logic_error("a cache table opened without an indexed cursor");
    Cursor->GetCursorColumns()->Assign(CursorToCache.GetCursorColumns(), true);
    Cursor->SetActiveIndex(CursorToCache.GetActiveIndex());
    // Let go only after the last step that can fail; from here the cache database's registration
    // keeps the cursor, and the caller must not delete the pointer it gets.
    Opened.release();
    return Cursor;
  } catch (...) {
    WhileUnwinding([&] { Database->RemoveTemporaryTable(Table); });
    throw;
  }
}

void TORVCachedUpdatesManager::LoadCursor(TORVCursor& CursorToCache, TORVIndexedLocalCursor& CacheCursor) {
  TORVMemoryStream Stream(CursorToCache.GetCharacterSet());
  TORVBaseTable& Table = CacheTable(CacheCursor);
  // Switched off before Empty, so that neither removing the old rows nor loading the new ones is
  // logged as a client's change.
  Table.SetIsPublished(false);
  Table.SetLoadingCache(true);
  try {
    CacheCursor.Empty(false);
    CursorToCache.SaveToStream(Stream, false);
    // The load reads what the save has just written, so the stream goes back to its start.
    Stream.SetPosition(0);
    CacheCursor.LoadFromStream(Stream, 0);
  } catch (...) {
    // Restored on failure too: a table left unpublished would log none of the client's later
    // changes.
    Table.SetLoadingCache(false);
    Table.SetIsPublished(true);
    throw;
  }
  Table.SetLoadingCache(false);
  Table.SetIsPublished(true);
  // The log holds the changes since the load: changes made to the rows
  // this load replaced are no longer there to apply.
  DiscardUpdatesForCursor(CacheCursor);
}

TORVTableManager& TORVCachedUpdatesManager::CacheTableManager(TORVIndexedLocalCursor& CacheCursor) {
  auto* Manager = dynamic_cast<TORVTableManager*>(CacheCursor.GetTableManager());
  if (Manager == nullptr) throw std::logic_error("a caching cursor without its table manager");
  return *Manager;
}

void TORVCachedUpdatesManager::GetUpdatesForCursor(TORVIndexedLocalCursor& CacheCursor,
                                                   TORVMemoryStream& TargetStream, bool WriteSize) {
  CacheTableManager(CacheCursor).SaveUpdatesToStream(TargetStream, WriteSize);
}

void TORVCachedUpdatesManager::DiscardUpdatesForCursor(TORVIndexedLocalCursor& CacheCursor) {
  CacheTableManager(CacheCursor).EmptyUpdates();
}

// Handle 0 stands for no cursor. An unknown handle, a closed manager or a cursor of another kind
// also gives nil, so callers must test the answer.
TORVIndexedLocalCursor* TORVCachedUpdatesManager::FindCachingCursor(int32_t Handle) {
  if (!FOpened || Handle == 0) return nullptr;
  TORVLocalDatabaseManager* Database = FCacheSessionManager->GetCacheDatabaseManager();
  if (Database == nullptr) return nullptr;
  return dynamic_cast<TORVIndexedLocalCursor*>(Database->GetCursors().FindObject(Handle));
}

void TORVCachedUpdatesManager::FreeCachingCursor(int32_t Handle) {
  TORVIndexedLocalCursor* Found = FindCachingCursor(Handle);
  if (Found == nullptr) return;
  // Fetched while the cursor still exists, since the table is removed only after the cursor has
  // been deleted.
  auto* Table = dynamic_cast<TORVBaseTable*>(Found->GetTable());
  std::unique_ptr<TORVIndexedLocalCursor> Cursor(Found);
  TORVFirstFailure Steps;
  // A failing Destroy does not stop the rest: the cursor is still deleted and its table removed
  // before Rethrow reports the failure.
  Steps.Run([&] { Cursor->Destroy(); });
  Cursor.reset();
  Steps.Run([&] {
    if (Table != nullptr) FCacheSessionManager->GetCacheDatabaseManager()->RemoveTemporaryTable(Table);
  });
  Steps.Rethrow();
}

}  // namespace orv
