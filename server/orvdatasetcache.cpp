// The dataset's cached updates. While caching, the dataset works on the
// caching cursor that its real cursor's StartCachedUpdates hands out: the
// real cursor owns it and frees it with itself, so the dataset only
// borrows it, and FCachedHandle holds the real cursor until the dataset
// takes it back. The filter state is kept aside meanwhile; the real
// cursor's expression filter stays as it was, and its row filter is
// unbound, since the rows it would show belong to buffers the cache
// replaced.
#include "base/orverror.h"
#include "catalog/orvcursor.h"
#include "server/orvcomperror.h"
#include "server/orvcursorcall.h"
#include "server/orvdataset.h"

namespace orv {

namespace {

TORVApplyUpdatesOptions CursorApplyOptions(TORVApplyCachedUpdatesOptions Options) {
  TORVApplyUpdatesOptions Result;
  if (Options.Contains(acMergeDuplicateInserts)) Result.Include(aoMergeDuplicateInserts);
  if (Options.Contains(acIgnoreMissingUpdates)) Result.Include(aoIgnoreMissingUpdates);
  if (Options.Contains(acInsertMissingUpdates)) Result.Include(aoInsertMissingUpdates);
  return Result;
}

}  // namespace

void TORVDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  CheckBrowseMode();
  TORVCursor* Real = FHandle;
  TORVCursor* Caching = CursorCall([&] { return Real->StartCachedUpdates(); });
  FCachedHandle = Real;
  FHandle = Caching;
  FCachingUpdates = true;
  FCachedUpdatesModified = false;
  SaveStateData();
  Real->SetOnFilterRow(nullptr);
  Real->SetFilterRow(nullptr);
  try {
    ResetCursorRows();
    First();
  } catch (...) {
    // ResetCursorRows closes the dataset when it fails, which already
    // gave the real cursor back.
    if (FCachingUpdates) {
      try {
        EndCachedUpdates();
      } catch (...) {
        // The failure to report is the one that stopped the start.
      }
    }
    throw;
  }
}

void TORVDataSet::ApplyCachedUpdates(TORVApplyCachedUpdatesOptions Options) {
  if (!FCachingUpdates) return;
  CheckBrowseMode();
  CursorCall([&] { FCachedHandle->ApplyCachedUpdates(CursorApplyOptions(Options)); });
  EndCachedUpdates();
}

void TORVDataSet::CancelCachedUpdates() {
  if (FCachingUpdates) {
    const TDataSetState State = GetState();
    if (State == dsEdit || State == dsInsert || State == dsSetKey) Cancel();
    CursorCall([&] { FCachedHandle->CancelCachedUpdates(); });
  }
  EndCachedUpdates();
}

void TORVDataSet::EndCachedUpdates() {
  if (!FCachingUpdates || FCachedHandle == nullptr) {
    FCachingUpdates = false;
    FCachedUpdatesModified = false;
    return;
  }
  try {
    const TDataSetState State = GetState();
    if (State == dsEdit || State == dsInsert || State == dsSetKey) Cancel();
    ClearStateData();
  } catch (...) {
    // The real cursor comes back whatever the cache cursor says.
  }
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  FCachedUpdatesModified = false;
  ResetCursorRows();
  RestoreStateData();
  CursorCallIgnoringAbort([&] { FHandle->Refresh(); });
  CursorPosChanged();
  Resync(TResyncMode());
}

void TORVDataSet::RestartCachedUpdates() {
  TORVCursor* Caching = CursorCall([&] { return FCachedHandle->StartCachedUpdates(); });
  FCachedUpdatesModified = false;
  if (Caching != FHandle) {
    FHandle = Caching;
    ResetCursorRows();
  }
  CursorPosChanged();
}

void TORVDataSet::AbandonCachedUpdates() {
  if (FCachedHandle != nullptr) {
    // The caching cursor keeps its filters; its owner frees them with it.
    FHandle->SetOnFilterRow(nullptr);
    FHandle->SetFilterRow(nullptr);
    FHandle = FCachedHandle;
    FCachedHandle = nullptr;
    FExprFilterHandle = FSaveExprFilterHandle;
    FInternalFiltered = FSaveInternalFiltered;
    FFilterExecutionTime = FSaveFilterExecutionTime;
    TDataSet::SetOnFilterRecord(FSaveOnFilterRecord);
    TDataSet::SetFilter(FSaveFilterText);
    TDataSet::SetFilterOptions(FSaveFilterOptions);
    TDataSet::SetFiltered(FSaveFiltered);
    FSaveOnFilterRecord = nullptr;
  }
  FCachingUpdates = false;
  FCachedUpdatesModified = false;
}

void TORVDataSet::SaveStateData() {
  FSaveFiltered = GetFiltered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = GetFilter();
  FSaveFilterOptions = GetFilterOptions();
  FSaveExprFilterHandle = FExprFilterHandle;
  FSaveOnFilterRecord = GetOnFilterRecord();
  FSaveFilterExecutionTime = FFilterExecutionTime;
  FExprFilterHandle = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  // Directly: the real cursor's filter stays, for the end to take back.
  TDataSet::SetFiltered(false);
  TDataSet::SetFilter(TORVString());
  TDataSet::SetFilterOptions(TFilterOptions());
}

void TORVDataSet::ClearStateData() {
  SetFiltered(false);
  InternalSetFiltered(false);
  SetOnFilterRecord(nullptr);
  SetFilter(TORVString());
  SetFilterOptions(TFilterOptions());
  // A filter made on the cache cursor goes with it.
  int32_t Handle = FExprFilterHandle;
  FExprFilterHandle = 0;
  SetActiveFilter(Handle, 0);
}

void TORVDataSet::RestoreStateData() {
  FExprFilterHandle = FSaveExprFilterHandle;
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  TDataSet::SetOnFilterRecord(FSaveOnFilterRecord);
  FSaveOnFilterRecord = nullptr;
  TDataSet::SetFilter(FSaveFilterText);
  TDataSet::SetFilterOptions(FSaveFilterOptions);
  TDataSet::SetFiltered(FSaveFiltered);
  // The real cursor's expression filter stayed active; its row filter
  // comes back with the handler.
  if (GetActive() && (GetFiltered() || FInternalFiltered) && GetOnFilterRecord()) BindRecordFilter(true);
}

}  // namespace orv
