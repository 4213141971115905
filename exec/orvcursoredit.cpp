// What a local cursor changes: row locks (explicit ones, and the edit locks
// of the pessimistic protocol), inserts, updates and deletes with the
// position that follows the written row, emptying, batches, and cached
// updates (the caching cursor, the stamps of the rows it loaded, and their
// apply as one batch that refuses to overwrite another session's change).
#include "exec/orvtablecursor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvbitmap.h"
#include "core/orvcommon.h"
#include "core/orvsessionmgr.h"
#include "core/orvstream.h"
#include "eval/orvtablemgr.h"
#include "exec/orvcursorcache.h"
#include "exec/orvindexcursor.h"

namespace orv {

// ------------------------------------------------------------ row locks

void TORVEditLockSet::Add(int32_t Number) {
  ORV_ASSERT(Number != NoRow);
  if (Contains(Number)) return;
  if (FFirst == NoRow) {
    FFirst = Number;
    return;
  }
  if (FMore == nullptr) FMore = std::make_unique<TORVSparseBitmap>();
  FMore->SetBit(Number);
  ++FMoreCount;
}

bool TORVEditLockSet::Remove(int32_t Number) {
  if (Number == FFirst) {
    FFirst = NoRow;
    return true;
  }
  if (FMoreCount == 0 || !FMore->BitSet(Number)) return false;
  FMore->ClearBit(Number, false);
  --FMoreCount;
  return true;
}

void TORVEditLockSet::Clear() {
  FFirst = NoRow;
  FMoreCount = 0;
  FMore.reset();
}

void TORVLocalCursor::InternalLockRow(TORVCursorRow& Row, bool Keep) {
  const int32_t Number = Row.GetNumber();
  if (FRowLocks.Find(Number)) return;
  const bool Took = FTableManager->LockAndRefresh(this, Number, Row.GetVersion(), Row.GetUpdateCounter(),
                                                  Row.GetValues()->GetItems(0)->GetAsInteger(), false, false, !Keep);
  if (Keep) {
    // An edit lock on the row becomes the explicit lock.
    FEditLocks.Remove(Number);
    FRowLocks.Add(this, Number, false);
  } else if (Took) {
    FEditLocks.Add(Number);
  }
}

void TORVLocalCursor::InternalUnlockRow(TORVCursorRow& Row, bool Explicit) {
  const int32_t Number = Row.GetNumber();
  if (Explicit) {
    if (!FRowLocks.Find(Number)) return;
    FRowLocks.Remove(Number);
    FTableManager->Unlock(Number);
    return;
  }
  // An explicit lock outlives the edit.
  if (FRowLocks.Find(Number) || !FEditLocks.Remove(Number)) return;
  FTableManager->Unlock(Number);
}

void TORVLocalCursor::LockRow(TORVCursorRow& RowToLock, int32_t /*RetryCount*/, int32_t /*WaitTime*/) {
  RunOperation(fcLockRow, [&] { InternalLockRow(RowToLock, true); });
}

void TORVLocalCursor::UnlockRow(TORVCursorRow& RowToUnlock) {
  RunOperation(fcUnlockRow, [&] { InternalUnlockRow(RowToUnlock, true); });
}

void TORVLocalCursor::UnlockAllRows() {
  RunOperation(fcUnlockAllRows, [&] {
    std::exception_ptr First;
    auto Attempt = [&](auto Step) {
      try {
        Step();
      } catch (...) {
        if (!First) First = std::current_exception();
      }
    };
    for (int32_t Number = 0; FRowLocks.FindNext(Number);) {
      FRowLocks.Remove(Number);
      Attempt([&] { FTableManager->Unlock(Number); });
    }
    FEditLocks.Clear();
    Attempt([&] { FTableManager->UnlockAll(this); });
    if (First) std::rethrow_exception(First);
  });
}

// -------------------------------------------------------------- editing

bool TORVLocalCursor::Insert(TORVCursorRow& NewRow) {
  const bool Result = RunOperation(fcInsertRow, [&] { return RepositionedOnFailure([&] {
    CheckUpdateable();
    TORVCursorRowValues& Values = *NewRow.GetValues();
    CheckConstrained(Values);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    if (!FTableManager->Insert(Values, Number, Version, Counter, false)) return false;
    FUpdateCounter = FTableManager->GetUpdateCounter();
    NewRow.SetNumber(Number);
    NewRow.SetStatus(TORVRowsetRow::StatusLive);
    NewRow.SetVersion(Version);
    NewRow.SetUpdateCounter(Counter);
    if (FInsertsOnly && !FActiveFilters && FNumViewManagers == 0 && GetActiveIndex() < 0) return true;
    ValidateWrittenRow(Number, TORVRowsetRow::StatusLive, Values);
    // The new row becomes current, and an index position follows it.
    RepositionOnWrittenRow(Number);
    return true;
  }); });
  ValidateFilteredPosition(0);
  return Result;
}

bool TORVLocalCursor::Update(TORVCursorRow& ExistingRow) {
  const bool Result = RunOperation(fcUpdateRow, [&] { return RepositionedOnFailure([&] {
    CheckUpdateable();
    TORVCursorRowValues& Values = *ExistingRow.GetValues();
    CheckConstrained(Values);
    int32_t Counter = ExistingRow.GetUpdateCounter();
    bool Updated = false;
    try {
      Updated = FTableManager->Update(this, Values, ExistingRow.GetNumber(), ExistingRow.GetVersion(), Counter);
    } catch (...) {
      if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
        WhileUnwinding([&] { InternalUnlockRow(ExistingRow, false); });
      throw;
    }
    if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
      InternalUnlockRow(ExistingRow, false);
    if (!Updated) return false;
    FUpdateCounter = FTableManager->GetUpdateCounter();
    ExistingRow.SetUpdateCounter(Counter);
    ValidateWrittenRow(ExistingRow.GetNumber(), ExistingRow.GetStatus(), Values);
    // The written row becomes current with its new values, so that an index
    // position follows its key where the update moved it.
    RepositionOnWrittenRow(ExistingRow.GetNumber());
    return true;
  }); });
  ValidateFilteredPosition(0);
  return Result;
}

bool TORVLocalCursor::Delete(TORVCursorRow& ExistingRow) {
  const bool Result = RunOperation(fcDeleteRow, [&] { return RepositionedOnFailure([&] {
    CheckUpdateable();
    TORVCursorRowValues& Values = *ExistingRow.GetValues();
    int32_t Counter = ExistingRow.GetUpdateCounter();
    bool Deleted = false;
    // The row's locks end with the delete, also when it fails: the
    // explicit one and an edit lock this cursor took for it.
    auto ReleaseLocks = [&] {
      InternalUnlockRow(ExistingRow, true);
      InternalUnlockRow(ExistingRow, false);
    };
    try {
      Deleted = FTableManager->Delete(this, Values, ExistingRow.GetNumber(), ExistingRow.GetVersion(), Counter);
    } catch (...) {
      WhileUnwinding(ReleaseLocks);
      throw;
    }
    ReleaseLocks();
    if (!Deleted) return false;
    FUpdateCounter = FTableManager->GetUpdateCounter();
    ExistingRow.SetStatus(TORVRowsetRow::StatusDeleted);
    ExistingRow.SetUpdateCounter(Counter);
    ValidateRow(ExistingRow.GetNumber(), TORVRowsetRow::StatusDeleted, Values);
    // A data change's walk goes on from the deleted row and stops at the
    // end: the row behind that the cursor would otherwise fall back to
    // costs a scan back over every row the walk deleted.
    if (FWalkAhead)
      RepositionAhead(ExistingRow.GetNumber());
    else
      RepositionActiveRow();
    return true;
  }); });
  ValidateFilteredPosition(0);
  return Result;
}

void TORVLocalCursor::Cancel(TORVCursorRow& ExistingRow) {
  RunOperation(fcCancelRow, [&] {
    if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
      InternalUnlockRow(ExistingRow, false);
    ExistingRow.GetValues()->SetModified(false);
  });
}

void TORVLocalCursor::Flush() {
  RunOperation(fcFlushCursor, [&] { FTableManager->Flush(); });
}

void TORVLocalCursor::Empty(bool IgnoreConstraints) {
  RunOperation(fcEmptyCursor, [&] {
    CheckUpdateable();
    FTableManager->Empty(IgnoreConstraints);
    FUpdateCounter = FTableManager->GetUpdateCounter();
    ValidateRow(0, TORVRowsetRow::StatusDeleted, FRowsetNavigator->GetRowValues());
    RepositionActiveRow();
  });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::BeginUpdate() {
  RunOperation(fcNone, [&] {
    CheckUpdateable();
    FTableManager->BeginBatchUpdate();
    InternalRefresh(false);
  });
}

void TORVLocalCursor::FlushUpdate() { FTableManager->FlushBatchUpdate(); }

void TORVLocalCursor::EndUpdate() { FTableManager->EndBatchUpdate(); }

void TORVLocalCursor::AbortUpdate() {
  RunOperation(fcNone, [&] {
    FTableManager->AbortBatchUpdate();
    InternalRefresh(false);
  });
}

// ----------------------------------------------------------- cached updates

TORVCursorUpdatesCache* TORVLocalCursor::CursorUpdatesCache(bool CreateIt) {
  if (FTableManager == nullptr) return nullptr;
  auto* Owner = dynamic_cast<TORVCursorUpdatesCacheOwner*>(&FTableManager->GetSessionManager());
  return Owner != nullptr ? Owner->GetCursorUpdatesCache(CreateIt) : nullptr;
}

TORVIndexedLocalCursor* TORVLocalCursor::GetCachedUpdatesCursor() {
  if (FCachedUpdatesCursorHandle == 0) return nullptr;
  TORVCursorUpdatesCache* Cache = CursorUpdatesCache(false);
  return Cache != nullptr ? Cache->FindCachingCursor(FCachedUpdatesCursorHandle) : nullptr;
}

void TORVLocalCursor::FreeCachedUpdatesCursor() {
  const int32_t Handle = FCachedUpdatesCursorHandle;
  FCachedUpdatesCursorHandle = 0;
  FCachedRowStamps.clear();
  if (Handle == 0) return;
  if (TORVCursorUpdatesCache* Cache = CursorUpdatesCache(false)) Cache->FreeCachingCursor(Handle);
}

TORVBytes TORVLocalCursor::CachedRowKey(TORVCursorRow& Row) {
  TORVMemoryStream Image(FCharacterSet);
  TORVIndexColumns& Columns = *FIndexes->GetIndex(FIndexes->GetIndexNumberForType(itPrimaryKey))->GetIndexColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    Row.GetValues()->GetItems(Columns.GetIndexColumn(Index)->GetSourceColumn()->GetPosition())->Save(Image);
  return TORVBytes(Image.GetMemory(), Image.GetMemory() + Image.GetSize());
}

void TORVLocalCursor::TakeCachedRowStamps(TORVCursor& Caching) {
  FCachedRowStamps.clear();
  std::unique_ptr<TORVCursorRow> Row = CreateRow(false);
  for (First(); !GetEOF(); Next()) {
    GetCurrentRow(*Row, false);
    FCachedRowStamps[CachedRowKey(*Row)] = {Row->GetNumber(), Row->GetVersion(), Row->GetUpdateCounter(),
                                            Row->GetValues()->GetItems(0)->GetAsInteger(), 0, 0};
  }
  First();
  std::unique_ptr<TORVCursorRow> Copy = Caching.CreateRow(false);
  for (Caching.First(); !Caching.GetEOF(); Caching.Next()) {
    Caching.GetCurrentRow(*Copy, false);
    auto Found = FCachedRowStamps.find(CachedRowKey(*Copy));
    if (Found == FCachedRowStamps.end()) continue;
    Found->second.CacheNumber = Copy->GetNumber();
    Found->second.CacheUpdateCounter = Copy->GetUpdateCounter();
  }
  Caching.First();
}

bool TORVLocalCursor::TORVKeyImageLess::operator()(const TORVBytes& Left, const TORVBytes& Right) const {
  const size_t Common = std::min(Left.size(), Right.size());
  if (Common > 0) {
    const int Order = std::memcmp(Left.data(), Right.data(), Common);
    if (Order != 0) return Order < 0;
  }
  return Left.size() < Right.size();
}

TORVLocalCursor::TORVCachedRowStamps TORVLocalCursor::ChangedCachedRows(TORVCursor& Caching) {
  std::map<TORVBytes, std::pair<int32_t, int32_t>, TORVKeyImageLess> Copies;
  std::unique_ptr<TORVCursorRow> Copy = Caching.CreateRow(false);
  for (Caching.First(); !Caching.GetEOF(); Caching.Next()) {
    Caching.GetCurrentRow(*Copy, false);
    Copies[CachedRowKey(*Copy)] = {Copy->GetNumber(), Copy->GetUpdateCounter()};
  }
  Caching.First();
  // A copy that is gone, moved or written since the load stands for a
  // change the apply makes to its row; one deleted and inserted again
  // under its key counts as written.
  TORVCachedRowStamps Result;
  for (const auto& [Key, Stamp] : FCachedRowStamps) {
    auto Found = Copies.find(Key);
    if (Found != Copies.end() && Found->second.first == Stamp.CacheNumber &&
        Found->second.second == Stamp.CacheUpdateCounter)
      continue;
    Result.emplace(Key, Stamp);
  }
  return Result;
}

TORVCursor* TORVLocalCursor::StartCachedUpdates() {
  CheckNotReset();
  try {
    TORVCursorUpdatesCache* Cache = CursorUpdatesCache(true);
    if (Cache == nullptr) RaiseError(ORV_CACHE_UPDATES_ERROR, {FName, ORV_CACHE_NO_CACHE_DETAIL});
    TORVIndexedLocalCursor* Caching = Cache->FindCachingCursor(FCachedUpdatesCursorHandle);
    if (Caching == nullptr) {
      FCachedRowStamps.clear();
      Caching = Cache->StartCachingCursor(*this);
      FCachedUpdatesCursorHandle = Caching->GetHandle();
    }
    Cache->LoadCursor(*this, *Caching);
    TakeCachedRowStamps(*Caching);
    return Caching;
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcStartCachedUpdates);
    throw;
  }
}

void TORVLocalCursor::ApplyCachedUpdates(TORVApplyUpdatesOptions ApplyOptions) {
  CheckNotReset();
  TORVIndexedLocalCursor* Caching = GetCachedUpdatesCursor();
  // Nothing was cached, so there is nothing to apply.
  if (Caching == nullptr) return;
  TORVCursorUpdatesCache* Cache = CursorUpdatesCache(false);
  TORVMemoryStream Updates(FCharacterSet);
  Updates.SetBlockSize(RowBlockSize);
  try {
    Cache->GetUpdatesForCursor(*Caching, Updates, false);
    FCachedRowsToCheck = ChangedCachedRows(*Caching);
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcApplyCachedUpdates);
    throw;
  }
  Updates.SetPosition(0);
  TORVLoadUpdatesOptions LoadOptions;
  if (ApplyOptions.Contains(aoMergeDuplicateInserts)) LoadOptions.Include(loMergeDuplicateInserts);
  if (ApplyOptions.Contains(aoIgnoreMissingUpdates)) LoadOptions.Include(loIgnoreMissingUpdates);
  if (ApplyOptions.Contains(aoInsertMissingUpdates)) LoadOptions.Include(loInsertMissingUpdates);
  TORVCachedRowStamps Written = FCachedRowsToCheck;
  LoadCachedUpdates(Updates, static_cast<int32_t>(Updates.GetSize()), LoadOptions);
  try {
    Cache->DiscardUpdatesForCursor(*Caching);
    // The rows this apply wrote, and those the cache inserted, stand as
    // the table now has them; a row the cache left alone keeps its stamp
    // of the load, so that a change another session made to it since is
    // still found when the cache writes it later.
    TORVCachedRowStamps Loaded = std::move(FCachedRowStamps);
    TakeCachedRowStamps(*Caching);
    for (auto& [Key, Stamp] : FCachedRowStamps) {
      auto Old = Loaded.find(Key);
      if (Old != Loaded.end() && Written.count(Key) == 0) Stamp = Old->second;
    }
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcApplyCachedUpdates);
    throw;
  }
}

void TORVLocalCursor::CancelCachedUpdates() {
  CheckNotReset();
  try {
    if (TORVIndexedLocalCursor* Caching = GetCachedUpdatesCursor())
      CursorUpdatesCache(false)->DiscardUpdatesForCursor(*Caching);
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcCancelCachedUpdates);
    throw;
  }
}

void TORVLocalCursor::LoadCachedUpdates(TORVStream& SourceStream, int32_t UpdatesSize,
                                        TORVLoadUpdatesOptions LoadOptions) {
  const TORVCachedRowStamps RowsToCheck = std::move(FCachedRowsToCheck);
  FCachedRowsToCheck.clear();
  RunOperation(fcApplyCachedUpdates, [&] {
    CheckUpdateable();
    // Updates are matched by primary key, which only a stored table has.
    auto* Manager = dynamic_cast<TORVTableManager*>(FTableManager);
    if (Manager == nullptr) RaiseError(ORV_CACHE_UPDATES_ERROR, {FName, ORV_CACHE_PRIMARY_KEY_DETAIL});
    Manager->BeginBatchUpdate();
    try {
      // Whatever the session's DetectRowChanges: applying over another
      // session's change would silently lose it. A row gone from the table
      // is what the options for missing rows are there to accept.
      const bool MissingAccepted =
          LoadOptions.Contains(loIgnoreMissingUpdates) || LoadOptions.Contains(loInsertMissingUpdates);
      for (const auto& [Key, Stamp] : RowsToCheck) {
        try {
          Manager->Refresh(Stamp.Number, Stamp.Version, Stamp.UpdateCounter, Stamp.RowID, false, true);
        } catch (const EORVException& Error) {
          if (!MissingAccepted || Error.ErrorCode() != ORV_ROW_DELETED_ERROR.Code) throw;
        }
      }
      Manager->BeginLoadUpdates(false);
      try {
        Manager->LoadUpdatesFromStream(SourceStream, UpdatesSize, LoadOptions);
      } catch (...) {
        WhileUnwinding([&] { Manager->EndLoadUpdates(false); });
        throw;
      }
      Manager->EndLoadUpdates(false);
      InternalRefresh(false);
      RepositionActiveRow();
      Manager->EndBatchUpdate();
    } catch (...) {
      WhileUnwinding([&] { Manager->AbortBatchUpdate(); });
      WhileUnwinding([&] {
        InternalRefresh(false);
        RepositionActiveRow();
      });
      throw;
    }
  });
}

}  // namespace orv
