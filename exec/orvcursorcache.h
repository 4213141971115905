// What a cursor in cached-updates mode needs of its session: a private
// copy of its rows whose changes can be read out as an update stream. The
// local session implements both classes (local/orvlocalcacheupd.h); they
// live here because cursors rank below sessions.
//
// A caching cursor belongs to the cache database, whose closing frees it,
// so the cursor that caches keeps only its handle and asks the cache for
// it at every use: a cache that was closed meanwhile answers nil.
//
// The cursor applies the cache's update stream in one batch update, after
// checking that no row whose cached copy was written changed in the table
// since the cache was loaded from it (rows are paired by primary key); a
// failure aborts the batch and keeps the cached updates.
#pragma once

#include <cstdint>

namespace orv {

class TORVCursor;
class TORVIndexedLocalCursor;
class TORVMemoryStream;

class TORVCursorUpdatesCache {
 public:
  virtual ~TORVCursorUpdatesCache() = default;

  // A new, empty caching cursor over a private table shaped like
  // CursorToCache; 1307 when CursorToCache has no usable primary key, and
  // then nothing is created.
  virtual TORVIndexedLocalCursor* StartCachingCursor(TORVCursor& CursorToCache) = 0;
  // CacheCursor's rows become those CursorToCache shows; no change is
  // recorded for them.
  virtual void LoadCursor(TORVCursor& CursorToCache, TORVIndexedLocalCursor& CacheCursor) = 0;
  // The changes made through CacheCursor since it was loaded or its
  // updates were last discarded, as an update stream; with WriteSize led
  // by its size.
  virtual void GetUpdatesForCursor(TORVIndexedLocalCursor& CacheCursor, TORVMemoryStream& TargetStream,
                                   bool WriteSize) = 0;
  virtual void DiscardUpdatesForCursor(TORVIndexedLocalCursor& CacheCursor) = 0;
  // The caching cursor of Handle while the cache holds it; nil otherwise.
  virtual TORVIndexedLocalCursor* FindCachingCursor(int32_t Handle) = 0;
  // Frees the caching cursor of Handle and its table; nothing when the
  // cache no longer holds it.
  virtual void FreeCachingCursor(int32_t Handle) = 0;
};

class TORVCursorUpdatesCacheOwner {
 public:
  virtual ~TORVCursorUpdatesCacheOwner() = default;

  // The session's cache, made and opened on first use when CreateIt; nil
  // when the session keeps no cache (or has none yet and not CreateIt).
  virtual TORVCursorUpdatesCache* GetCursorUpdatesCache(bool CreateIt) = 0;
};

}  // namespace orv
