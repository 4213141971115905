// Cached updates: the private copy of a cursor's rows in which a client
// inserts, changes and deletes until it applies or cancels the changes.
//
// Design notes:
// 1. Every session that caches has one TORVCachedUpdatesManager, which owns
//    a private session, the cache session. Its configuration lives in
//    memory with session isolation and its cache database ("__Cursor__Cache",
//    in the engine's memory files) lies under a folder that holds the cache
//    session's handle, so cache tables of different sessions never meet and
//    share no locks.
// 2. A cache table is a temporary table of the cache database named after
//    the cursor, with its columns and indexes, published so that every
//    change to it is logged as an update; loading rows into it switches the
//    publishing off, so the log holds only the client's own changes.
// 3. The caching cursor is registered in the cache database, which frees it
//    when it closes; the cursor that caches keeps its handle only
//    (exec/orvcursorcache.h).
//
// The manager and its cache session are used from the owning session's
// thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "exec/orvcursorcache.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

class TORVBaseTable;
class TORVCursor;
class TORVEngineManager;
class TORVIndexedLocalCursor;
class TORVLocalDatabaseManager;
class TORVMemoryStream;
class TORVSessionManager;
class TORVTableManager;

// The cache session: a local session without configuration information,
// working as the System user, with the cache database open while it is.
class TORVCachedUpdatesSessionManager : public TORVLocalSessionManager {
 public:
  static constexpr char16_t CacheSessionName[] = u"CacheManager";
  static constexpr char16_t CacheSessionDescription[] = u"Cache Manager Session";

  TORVCachedUpdatesSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock,
                                  bool CreateConfigInformation);

  // Tells the owning manager that the session is going.
  void BeforeDestruction() override;

  // The cache session keeps no cache of its own.
  std::unique_ptr<TORVCachedUpdatesManager> CreateCachedUpdatesManager() override;
  // The inherited open, then the cache database under the session's folder.
  void InternalOpen() override;
  // The cache database closed and dropped, then the inherited close,
  // whatever the first two did.
  void InternalClose() override;

  void LoginSystemUser();
  void LogoutSystemUser();
  void OpenCacheDatabase();
  void CloseCacheDatabase();
  void DropCacheDatabase();

  TORVLocalDatabaseManager* GetCacheDatabaseManager() const { return FCacheDatabaseManager; }

 private:
  friend class TORVCachedUpdatesManager;

  // One of the session's database managers, not owned here.
  TORVLocalDatabaseManager* FCacheDatabaseManager = nullptr;
  // The manager whose cache session this is; nil once it let go.
  TORVCachedUpdatesManager* FOwner = nullptr;
};

class TORVCachedUpdatesManager : public TORVCursorUpdatesCache {
 public:
  TORVCachedUpdatesManager(TORVEngineManager* EngineManagerToUse, TORVSessionManager* SessionManagerToUse);
  // Close, dropping any failure, then the cache session goes.
  ~TORVCachedUpdatesManager() override;

  // 1307 naming the cursor, with Msg as the detail.
  [[noreturn]] virtual void CacheError(TORVCursor& Cursor, const TORVString& Msg);
  // Nothing when open: the cache session opens with the owner's character
  // set and works as System. A failure leaves it closed.
  virtual void Open();
  // Nothing when closed: the cache database with every cache table and its
  // cursors goes, and the cache session closes.
  virtual void Close();

  // A primary-key index that is not the row identifier alone, else 1307.
  void CheckForPrimaryKey(TORVCursor& Cursor);

  TORVIndexedLocalCursor* StartCachingCursor(TORVCursor& CursorToCache) override;
  void LoadCursor(TORVCursor& CursorToCache, TORVIndexedLocalCursor& CacheCursor) override;
  void GetUpdatesForCursor(TORVIndexedLocalCursor& CacheCursor, TORVMemoryStream& TargetStream,
                           bool WriteSize) override;
  void DiscardUpdatesForCursor(TORVIndexedLocalCursor& CacheCursor) override;
  TORVIndexedLocalCursor* FindCachingCursor(int32_t Handle) override;
  void FreeCachingCursor(int32_t Handle) override;

  bool GetOpened() const { return FOpened; }
  // Nil once the engine freed the cache session.
  TORVCachedUpdatesSessionManager* GetCacheSessionManager() const { return FCacheSessionManager; }

 private:
  friend class TORVCachedUpdatesSessionManager;

  // The engine freed the cache session: the manager is closed for good.
  void CacheSessionFreed();
  // The cache table under CacheCursor.
  TORVBaseTable& CacheTable(TORVIndexedLocalCursor& CacheCursor);
  // The manager of that table, whose log is the cursor's update stream.
  TORVTableManager& CacheTableManager(TORVIndexedLocalCursor& CacheCursor);

  TORVEngineManager* FEngineManager;
  TORVSessionManager* FSessionManager;
  // Registered in the engine's session table, which may free it first when
  // the engine closes (CacheSessionFreed); otherwise freed here.
  TORVCachedUpdatesSessionManager* FCacheSessionManager = nullptr;
  bool FOpened = false;
};

}  // namespace orv
