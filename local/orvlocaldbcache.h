// The caches of prepared statement and procedure managers of one database.
// A prepare of a text whose manager is idle in the cache takes that
// manager back, already prepared, instead of compiling the text again.
//
// A prepare takes back a manager prepared from the same text at the same start
// line and column (the CRC-32 of the text only narrows the search), else makes
// a new one that the cache holds in use; a free hands a cached manager back,
// prepared, and frees any other; a failed prepare leaves the cache as it was.
// Only a database whose session has a cache size above 0 caches, a system
// database never, and scripts never. The idle managers are freed, and those in
// use stop being cached, before every catalog update, an exclusive open of the
// database or a table, a drop or rename of the database, and on FREE CACHED
// STATEMENTS and PROCEDURES; Close only drops the entries, and the database's
// handle tables free the managers.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "base/orvtype.h"
#include "core/orvcommon.h"

namespace orv {

class TORVLocalDatabaseManager;
class TORVPreparedManager;

// Entries live in a TORVObjectCache under the CRC-32 of their text. The
// CRC-32 only narrows the search: an entry is handed out only for the
// same text at the same start line and column, so two texts that share a
// CRC-32 never run each other's statement.
//
// Invariants:
// - FEntries maps every manager the cache holds to its entry; a manager
//   absent from it is not cached, and its user frees it.
// - Each entry owns its manager while it is in the cache: the object cache
//   frees an idle entry (with its manager) when it reuses the slot or on
//   Clear(true). An entry in use that a Clear drops lets go of its manager
//   first, so that the manager's user frees it.
// The database manager's session serialises every call.
class TORVCachedManagers {
 public:
  // Tells a manager whether it is cached now (its FCached).
  using TORVSetCachedEvent = std::function<void(TORVPreparedManager& Manager, bool Cached)>;

  TORVCachedManagers(TORVLocalDatabaseManager* ADatabaseManager, int32_t Size, TORVSetCachedEvent SetCached);
  // Drops the entries; the managers are the database's to free.
  ~TORVCachedManagers();
  TORVCachedManagers(const TORVCachedManagers&) = delete;
  TORVCachedManagers& operator=(const TORVCachedManagers&) = delete;

  // The idle manager most recently added for exactly this text and
  // position, now in use; nil when there is none.
  TORVPreparedManager* Get(const TORVString& Text, int32_t StartLine, int32_t StartColumn);
  // Caches a prepared manager under its text and position, in use.
  void Add(const TORVString& Text, int32_t StartLine, int32_t StartColumn, TORVPreparedManager* Manager);
  // Hands a manager back for reuse. False when the cache does not hold it
  // (the caller then frees it).
  bool Put(TORVPreparedManager* Manager);
  bool Holds(const TORVPreparedManager* Manager) const { return FEntries.count(Manager) != 0; }
  // FreeManagers: idle managers are freed, managers in use stop being
  // cached. Otherwise the entries are dropped and every manager is left
  // alone for the database's Close to free.
  void Clear(bool FreeManagers);

  int32_t GetCount() const { return FManagers.GetCount(); }
  int32_t GetSize() const { return FManagers.GetMaxCount(); }
  TORVLocalDatabaseManager* GetDatabaseManager() const { return FDatabaseManager; }

 private:
  class TEntry;

  // The entry no longer owns its manager, which leaves the cache.
  void Release(TEntry* Entry);

  TORVLocalDatabaseManager* FDatabaseManager;
  TORVSetCachedEvent FSetCached;
  TORVObjectCache FManagers;
  std::unordered_map<const TORVPreparedManager*, TEntry*> FEntries;
};

}  // namespace orv
