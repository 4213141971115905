// A session's snapshots of its locks and table-file statistics, and the
// engine-wide switch of statement logging.
//
// Design notes:
// 1. The snapshot arrays keep nil entries past the count; growing makes
//    room for whole blocks of 256, and freeing only empties entries, so a
//    session that is shown again and again allocates its array once.
// 2. The configuration database is the session's own bookkeeping, never
//    part of what it holds for a user; information-schema and temporary
//    tables have no files of their own worth showing (a temporary table of
//    the session still shows its object locks).
// 3. Statement logging is the engine's, not the session's copy of the
//    settings: one session switches it for all, and the logged-statements
//    list follows the engine's limits.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvlockable.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvhandle.h"
#include "core/orvrowlocks.h"
#include "core/orvstrings.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalsnapshot.h"
#include "storage/orvblobfile.h"
#include "storage/orvenginemgr.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexmgr.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"
#include "storage/orvtablefile.h"

namespace orv {

namespace {

constexpr int32_t SnapshotBlockSize = 256;

template <typename TEntry>
void GrowSnapshot(std::vector<std::unique_ptr<TEntry>>& Entries, int32_t& Capacity, int32_t Needed) {
  const int32_t Grown = BlockOffset(Needed, SnapshotBlockSize);
  if (Grown <= Capacity) return;
  Entries.resize(static_cast<std::size_t>(Grown));
  Capacity = Grown;
}

// Entries from the last to the first, so that the array empties as the
// loaders expect; the capacity stays.
template <typename TEntry>
void FreeSnapshot(std::vector<std::unique_ptr<TEntry>>& Entries, int32_t& Count) {
  for (int32_t Index = Count - 1; Index >= 0; --Index) Entries[static_cast<std::size_t>(Index)].reset();
  Count = 0;
}

template <typename TEntry>
const TEntry& SnapshotEntry(const std::vector<std::unique_ptr<TEntry>>& Entries, int32_t Count, int32_t Index) {
  if (Index < 0 || Index >= Count) throw std::out_of_range("snapshot entry index out of range");
  return *Entries[static_cast<std::size_t>(Index)];
}

// The lock states in the order the entries list them, with the type each
// shows as.
struct TLockStateEntry {
  TORVLockState State;
  int32_t LockType;
};
constexpr TLockStateEntry LockStateEntries[] = {{lsSharedLocked, TORVLock::SharedLock},
                                                {lsExclusiveLocked, TORVLock::ExclusiveLock},
                                                {lsReadLocked, TORVLock::ReadLock},
                                                {lsWriteLocked, TORVLock::WriteLock},
                                                {lsTransactionLocked, TORVLock::TransactionLock}};

void ForEachMember(const TORVConfigObjects& List, const std::function<void(TORVConfigObject*)>& Work) {
  for (int32_t Index = 0; Index < List.GetCount(); ++Index) Work(List.GetObjects(Index));
}

}  // namespace

int32_t SnapshotBufferBytes(int32_t BufferSize, int32_t BufferCount) {
  const int64_t Bytes = static_cast<int64_t>(BufferSize) * static_cast<int64_t>(BufferCount);
  return static_cast<int32_t>(std::clamp<int64_t>(Bytes, 0, TORVStatistics::MaxBufferSizeShown));
}

// ---------------------------------------------------------------------------
// Locks

void TORVLocalSessionManager::SetLocksCapacity(int32_t Value) { GrowSnapshot(FLocks, FLocksCapacity, Value); }

void TORVLocalSessionManager::AddLock(TORVLocalDatabaseManager* DatabaseManager, TORVConfigObject* Object,
                                      int32_t Number, int32_t LockType) {
  SetLocksCapacity(FNumLocks + 1);
  auto Entry = std::make_unique<TORVLock>();
  Entry->FDatabaseName = DatabaseManager->GetDatabase()->GetName();
  Entry->FObjectName = Object->GetName();
  Entry->FObjectType = ProperCaseString(Object->GetTypeName());
  Entry->FLockType = LockType;
  if (Number != -1) Entry->FNumber = Number;
  FLocks[static_cast<std::size_t>(FNumLocks)] = std::move(Entry);
  ++FNumLocks;
}

void TORVLocalSessionManager::AddObjectLocks(TORVLocalDatabaseManager* DatabaseManager,
                                             TORVLockableConfigObject* Object) {
  if (Object == nullptr) return;
  for (const TLockStateEntry& Entry : LockStateEntries)
    if (Object->GetLockState().Contains(Entry.State)) AddLock(DatabaseManager, Object, -1, Entry.LockType);
}

void TORVLocalSessionManager::ForEachSnapshotTable(
    const std::function<void(TORVLocalDatabaseManager&, TORVTableManager&)>& Work) {
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (FDatabaseManagers->NextObject(Handle, Object)) {
    auto* DatabaseManager = static_cast<TORVLocalDatabaseManager*>(Object);
    if (DatabaseManager == FConfigDatabaseManager) continue;
    int32_t TableHandle = 0;
    TORVSchemaObjectManager* Manager = nullptr;
    while (DatabaseManager->GetTableManagers().NextManager(TableHandle, Manager)) {
      auto* Table = dynamic_cast<TORVTableManager*>(Manager);
      if (Table == nullptr || Table->GetInInformationSchema() || !Table->GetOpened() ||
          Table->GetTable()->GetTemporary())
        continue;
      Work(*DatabaseManager, *Table);
    }
  }
}

void TORVLocalSessionManager::GetLocks() {
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (FDatabaseManagers->NextObject(Handle, Object)) {
    auto* DatabaseManager = static_cast<TORVLocalDatabaseManager*>(Object);
    if (DatabaseManager == FConfigDatabaseManager) continue;
    TORVCatalog* Catalog = DatabaseManager->GetCatalog();
    AddObjectLocks(DatabaseManager, Catalog);
    AddObjectLocks(DatabaseManager, DatabaseManager->GetDatabase());
    TORVSchema* Schema = Catalog != nullptr ? Catalog->GetDefaultSchema() : nullptr;
    if (Schema == nullptr) continue;
    auto AddMemberLocks = [&](TORVConfigObject* Member) {
      AddObjectLocks(DatabaseManager, dynamic_cast<TORVLockableConfigObject*>(Member));
    };
    ForEachMember(Schema->GetVirtualTables(), AddMemberLocks);
    ForEachMember(Schema->GetTemporaryTables(), [&](TORVConfigObject* Member) {
      if (Member->GetTemporaryForSession()) AddMemberLocks(Member);
    });
    ForEachMember(Schema->GetRoutines(), AddMemberLocks);
  }
  ForEachSnapshotTable([this](TORVLocalDatabaseManager& DatabaseManager, TORVTableManager& Table) {
    auto AddRowLocks = [&](const TORVRowLocks* RowLocks) {
      if (RowLocks == nullptr) return;
      int32_t RowNumber = 0;
      while (RowLocks->FindNext(RowNumber)) AddLock(&DatabaseManager, Table.GetTable(), RowNumber, TORVLock::RowLock);
    };
    AddRowLocks(Table.GetRowLocks());
    if (Table.GetTable()->GetLockState().Contains(lsTransactionLocked)) AddRowLocks(Table.GetTransactionRowLocks());
  });
}

void TORVLocalSessionManager::FreeLocks() { FreeSnapshot(FLocks, FNumLocks); }

const TORVLock& TORVLocalSessionManager::GetLockItem(int32_t Index) const {
  return SnapshotEntry(FLocks, FNumLocks, Index);
}

// ---------------------------------------------------------------------------
// Statistics

void TORVLocalSessionManager::SetStatisticsCapacity(int32_t Value) {
  GrowSnapshot(FStatistics, FStatisticsCapacity, Value);
}

void TORVLocalSessionManager::AddStatistics(TORVLocalDatabaseManager* DatabaseManager,
                                            TORVTableFileManager* FileManager) {
  if (FileManager == nullptr) return;
  SetStatisticsCapacity(FNumStatistics + 1);
  auto Entry = std::make_unique<TORVStatistics>();
  Entry->FDatabaseName = DatabaseManager->GetDatabase()->GetName();
  Entry->FTableName = FileManager->GetTable()->GetName();
  Entry->FBufferManagerName = ProperCaseString(FileManager->GetBufferName());
  const int32_t BufferSize = FileManager->GetBufferSize();
  Entry->FMaxBufferSize = SnapshotBufferBytes(BufferSize, FileManager->GetMaxBufferCount());
  Entry->FCurrentBufferSize = SnapshotBufferBytes(BufferSize, FileManager->GetBufferCount());
  Entry->FHits = FileManager->GetHits();
  Entry->FMisses = FileManager->GetMisses();
  Entry->FHitRatio = CalculateHitRatio(Entry->FHits, Entry->FMisses);
  Entry->FReads = FileManager->GetReads();
  Entry->FBytesRead = FileManager->GetBytesRead();
  Entry->FWrites = FileManager->GetWrites();
  Entry->FBytesWritten = FileManager->GetBytesWritten();
  FStatistics[static_cast<std::size_t>(FNumStatistics)] = std::move(Entry);
  ++FNumStatistics;
}

namespace {

// The files of a table in the order every visit takes them: rows,
// indexes, then large objects and published updates where the table has
// them.
void ForEachTableFile(TORVTableManager& Table, const std::function<void(TORVTableFileManager*)>& Work) {
  Work(Table.RowsetManager());
  Work(Table.IndexManager());
  if (Table.GetColumns().GetHasBlobColumns()) Work(Table.BlobManager());
  if (Table.GetTable()->GetIsPublished()) Work(Table.PublishedUpdatesManager());
}

}  // namespace

void TORVLocalSessionManager::GetStatistics() {
  ForEachSnapshotTable([this](TORVLocalDatabaseManager& DatabaseManager, TORVTableManager& Table) {
    ForEachTableFile(Table, [&](TORVTableFileManager* File) { AddStatistics(&DatabaseManager, File); });
  });
}

void TORVLocalSessionManager::FreeStatistics() { FreeSnapshot(FStatistics, FNumStatistics); }

void TORVLocalSessionManager::ClearStatistics() {
  ForEachSnapshotTable([](TORVLocalDatabaseManager&, TORVTableManager& Table) {
    ForEachTableFile(Table, [](TORVTableFileManager* File) {
      if (File != nullptr) File->ClearStatistics();
    });
  });
}

const TORVStatistics& TORVLocalSessionManager::GetStatisticsItem(int32_t Index) const {
  return SnapshotEntry(FStatistics, FNumStatistics, Index);
}

// ---------------------------------------------------------------------------
// Statement logging

void TORVLocalSessionManager::EnableStatementLogging(int32_t MinStatementExecutionTime, int32_t MaxLoggedStatements) {
  const TORVString Operation = u"ENABLE STATEMENT LOGGING";
  CheckLoggedIn(Operation);
  CheckAdministrator(Operation);
  TORVEngineManagerSettings& Settings = GetEngineManager()->GetSettings();
  Settings.SetStatementLogging(true);
  if (MinStatementExecutionTime != -1) {
    // Seconds to milliseconds in 64 bits: a negative minimum becomes 0,
    // which the settings ignore, and a huge one the longest they hold.
    const int64_t Milliseconds = static_cast<int64_t>(MinStatementExecutionTime) * 1000;
    Settings.SetMinStatementExecutionTime(
        static_cast<uint32_t>(std::clamp<int64_t>(Milliseconds, 0, std::numeric_limits<uint32_t>::max())));
  }
  if (MaxLoggedStatements != -1) Settings.SetMaxLoggedStatements(MaxLoggedStatements);
}

void TORVLocalSessionManager::DisableStatementLogging() {
  const TORVString Operation = u"DISABLE STATEMENT LOGGING";
  CheckLoggedIn(Operation);
  CheckAdministrator(Operation);
  GetEngineManager()->GetSettings().SetStatementLogging(false);
}

}  // namespace orv
