// The local cursor itself: its making, parking and reset, the kit it hands
// to the next cursor on its table, change checks with the parameters of its
// own execution, positioning, bookmarks and reading. Its navigators, its
// edits and its filter layers have files of their own (orvtablecursor.h).
#include "exec/orvtablecursor.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "base/orvassert.h"
#include "base/orvmemocast.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvlockable.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvdbmgr.h"
#include "core/orvenv.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "core/orvrowlocks.h"
#include "core/orvsessionmgr.h"
#include "core/orvparam.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "eval/orvviewmgr.h"
#include "eval/orvvirtualtablemgr.h"
#include "exec/orvexecvalue.h"
#include "exec/orvindexcursor.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvenginesettings.h"
#include "storage/orvindexmgr.h"

namespace orv {

namespace {

int32_t CharacterSetOf(TORVVirtualTableManager* Manager) {
  if (Manager == nullptr) throw std::logic_error("a local cursor without a table manager");
  return Manager->RowsetManager()->GetSettings().GetCharacterSet();
}

}  // namespace

// ---------------------------------------------------------------- cursor

namespace {

// Index copies made on another cursor remember that cursor's columns as
// their key columns: they find this cursor's again at their next use. A
// text index remembers more of its table (its filter type column, its word
// generator) where no caller can make it forget, so copies with one are
// never passed on.
bool ForgetSourceColumns(TORVIndexes& Indexes) {
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number)
    if (Indexes.GetIndex(Number)->GetIndexType() == itTextIndex ||
        Indexes.GetIndex(Number)->GetTextFilterTypeColumnID() != 0)
      return false;
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number) {
    TORVIndexColumns& Columns = *Indexes.GetIndex(Number)->GetIndexColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position)
      Columns.GetIndexColumn(Position)->SetSourceColumn(nullptr);
  }
  return true;
}

// The table adopted its kept navigators only while its indexes' keys
// stayed (TORVTableManager::IndexKeyShape): what else a copy holds.
bool SameIndexes(TORVIndexes* Copies, TORVIndexes& Table) {
  if (Copies == nullptr || Copies->GetCount() != Table.GetCount()) return false;
  for (int32_t Number = 0; Number < Table.GetCount(); ++Number) {
    TORVIndex* Copy = Copies->GetIndex(Number);
    TORVIndex* Source = Table.GetIndex(Number);
    if (Copy->GetID() != Source->GetID() || !Copy->HasExactName(Source->GetStoredName()) ||
        Copy->GetDescription() != Source->GetDescription() || Copy->GetReadOnly() != Source->GetReadOnly() ||
        Copy->GetHidden() != Source->GetHidden() || Copy->GetIndexType() != Source->GetIndexType() ||
        Copy->GetOwnerConstraintID() != Source->GetOwnerConstraintID() ||
        Copy->GetIndexColumns()->GetCount() != Source->GetIndexColumns()->GetCount())
      return false;
  }
  return true;
}

}  // namespace

// A member added to the kit must be freed by Empty too: its size, member
// by member, stands guard.
static_assert(sizeof(TORVLocalCursorKit) ==
                  sizeof(TORVTableCursorParts) + sizeof(void*) +
                      2 * sizeof(std::vector<std::unique_ptr<TORVCursorIndexNavigator>>) +
                      8 * sizeof(std::unique_ptr<TORVRangeFilter>) + sizeof(TORVColumns*) +
                      sizeof(std::unique_ptr<TORVCursorIndexCopies>) + 3 * sizeof(TORVSpareConfigObjects) +
                      sizeof(uint64_t) + sizeof(std::unique_ptr<TORVSparseBitmap>) +
                      sizeof(std::vector<std::unique_ptr<TORVValue>>),
              "TORVLocalCursorKit::Empty frees every member");

void TORVLocalCursorKit::Empty() noexcept {
  // In the order of the members, as the assignment of a new kit frees them.
  FTableManager = nullptr;
  if (!FIndexNavigators.empty()) FIndexNavigators.clear();
  FRowsetNavigator.reset();
  FRangeRowValues.reset();
  FBoundRangeFilter.reset();
  FExprRangeFilter.reset();
  FSeqRangeFilter.reset();
  FQueryFilters.reset();
  FUserFilters.reset();
  FRangeFilter.reset();
  FMappedColumns = nullptr;
  FIndexCopies.reset();
  if (!FFilterIndexNavigators.empty()) FFilterIndexNavigators.clear();
  if (FColumnMembers.GetCount() != 0) FColumnMembers = TORVSpareConfigObjects();
  if (FCursorColumnMembers.GetCount() != 0) FCursorColumnMembers = TORVSpareConfigObjects();
  if (FBookmarkColumnMembers.GetCount() != 0) FBookmarkColumnMembers = TORVSpareConfigObjects();
  FLiveFilterStamp = 0;
  FFilterBitmap.reset();
  if (!FExecutedParams.empty()) FExecutedParams.clear();
}

std::unique_ptr<TORVLocalCursorKit> TORVLocalCursorKit::TakeFrom(TORVTableManager& Files) {
  std::unique_ptr<TORVTableCursorParts> Parts = Files.TakeCursorParts();
  // Asked at each run of a query that closes its table in between.
  auto* Kit = MemoCast<TORVLocalCursorKit>(Parts.get());
  if (Kit == nullptr || Kit->FTableManager != &Files) return nullptr;
  // The definition's checksum covers what the files' layout needs, and the
  // table checked its keys' shape as it adopted the parts: the index
  // copies, which a client reads whole, go too unless their names as
  // written, descriptions and flags still match the table's.
  if (Kit->FIndexCopies != nullptr && !SameIndexes(Kit->FIndexCopies->FIndexes.get(), Files.GetIndexes()))
    Kit->FIndexCopies.reset();
  Parts.release();
  return std::unique_ptr<TORVLocalCursorKit>(Kit);
}

TORVLocalCursor::TORVLocalCursor(TORVVirtualTableManager* TableManagerToUse, const TORVString& CursorName,
                                 bool OpenReadOnly, bool OpenExclusive, TORVLocalCursorKit* Kit)
    : TORVCursor(CursorName, CharacterSetOf(TableManagerToUse), OpenReadOnly, OpenExclusive, false),
      FDatabaseManager(TableManagerToUse->GetDatabaseManager()),
      FTableManager(TableManagerToUse) {
  const bool KitFits = Kit != nullptr && Kit->FTableManager == FTableManager;
  // A loose kit's parts read no table: any cursor takes them.
  const bool PartsFit = KitFits || (Kit != nullptr && Kit->FTableManager == nullptr);
  TORVColumns* ColumnsSource =
      KitFits && Kit->FMappedColumns != nullptr ? Kit->FMappedColumns : &FTableManager->GetColumns();
  if (PartsFit) FColumns->TakeMembers(Kit->FColumnMembers);
  FColumns->Assign(ColumnsSource, true);
  // An earlier cursor's index copies serve while they copy the same list:
  // the kit fits only a table whose files (and so its indexes) stayed.
  TORVCursorIndexCopies* Copies = KitFits ? Kit->FIndexCopies.get() : nullptr;
  const bool KitIndexesFit = Copies != nullptr && Copies->FIndexes != nullptr &&
                             Copies->FIndexes->GetCount() == FTableManager->GetIndexes().GetCount() &&
                             Copies->FKeyValues.size() == static_cast<size_t>(Copies->FIndexes->GetCount()) &&
                             ForgetSourceColumns(*Copies->FIndexes);
  if (KitIndexesFit) {
    // Both at once: the kit never keeps buffers whose indexes left it.
    FIndexes = std::move(Copies->FIndexes);
    FKeyValues = std::move(Copies->FKeyValues);
    // Kept for the first probe of its index, which starts it again.
    FProbedRow.Keys = std::move(Copies->FProbedKeys);
    FIndexes->SetCursor(this);
    FSpareIndexCopies = std::move(Kit->FIndexCopies);
  } else {
    MakeIndexes();
    FIndexes->Assign(&FTableManager->GetIndexes(), true);
  }
  if (KitFits && Kit->FRowsetNavigator != nullptr) {
    FRowsetNavigator = std::move(Kit->FRowsetNavigator);
    FRowsetNavigator->MoveToCursor(this);
    FRangeRowValues = std::move(Kit->FRangeRowValues);
  } else {
    FRowsetNavigator = std::make_unique<TORVCursorRowsetNavigator>(this, FTableManager->RowsetManager());
  }
  if (TORVIndexManager* Indexes = FTableManager->IndexManager(); Indexes != nullptr) {
    if (KitFits && Kit->FIndexNavigators.size() == static_cast<size_t>(FIndexes->GetCount())) {
      FIndexNavigators = std::move(Kit->FIndexNavigators);
      for (auto& Navigator : FIndexNavigators) Navigator->MoveToCursor(this);
    } else {
      for (int32_t Number = 0; Number < FIndexes->GetCount(); ++Number)
        FIndexNavigators.push_back(std::make_unique<TORVCursorIndexNavigator>(this, Number, Indexes));
    }
  }
  if (KitIndexesFit) {
    for (auto& Keys : FKeyValues) Keys->Restart();
  } else {
    for (int32_t Number = 0; Number < FIndexes->GetCount(); ++Number)
      FKeyValues.push_back(
          std::make_unique<TORVContainedIndexKeyValues>(FCharacterSet, FIndexes->GetIndex(Number)));
  }
  NewFilterLayer(PartsFit ? Kit : nullptr);
  if (KitFits) FSpareFilterIndexNavigators = std::move(Kit->FFilterIndexNavigators);
  if (PartsFit) {
    FSpareExecutedParams = std::move(Kit->FExecutedParams);
    FSpareBookmarkColumns = std::move(Kit->FBookmarkColumnMembers);
  }
  if (PartsFit && Kit->FFilterBitmap != nullptr) {
    FFilterBitmap.Swap(*Kit->FFilterBitmap);
    ForgetFilterLeaf();
    // It holds the tree this cursor was made with, for the reset to hand
    // the kept tree on in.
    FSpareFilterBitmap = std::move(Kit->FFilterBitmap);
  }
  if (Kit != nullptr) Kit->Empty();
  FUpdateCounter = FTableManager->GetUpdateCounter();
  // Last, so that a constructor that fails leaves no table naming a
  // cursor that never was.
  Register();
}

TORVLocalCursor::~TORVLocalCursor() {
  // The query may keep its condition's filter and this cursor's parts for
  // its next cursor.
  if (FQueryManager != nullptr) FQueryManager->KeepResultCursorParts(*this);
  // The query forgets the cursor first, so that it never reaches the
  // cursor's filters after they are gone.
  SetQueryManager(nullptr);
  Unregister();
  // A parked cursor did Reset's work when it was parked.
  if (FReset || FParked) return;
  try {
    Reset();
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcFreeCursor);
  }
}

namespace {

// The cursor table of the database manager that owns Owner's objects; nil
// for an owner that is no database manager.
TORVHandleObjects* DatabaseCursors(TORVSchemaObjectOwner* Owner) {
  auto* Database = MemoCast<TORVDatabaseManager>(Owner);
  return Database != nullptr ? &Database->GetCursors() : nullptr;
}

}  // namespace

void TORVLocalCursor::GiveKit(TORVLocalCursorKit& Kit) {
  if (FReset || FResetting || FTableManager == nullptr) return;
  Kit.Empty();
  Kit.FTableManager = FTableManager;
  Kit.FIndexNavigators = std::move(FIndexNavigators);
  FIndexNavigators.clear();
  FGivingKit = &Kit;
}

void TORVLocalCursor::GiveLooseKit(TORVLocalCursorKit& Kit) {
  if (FReset || FResetting || FTableManager == nullptr) return;
  Kit.Empty();
  FGivingKit = &Kit;
}

TORVLocalCursorKit* TORVLocalCursor::GiveKitToTable(std::unique_ptr<TORVLocalCursorKit> Reused) {
  if (FReset || FResetting || MemoCast<TORVTableManager>(FTableManager) == nullptr) return nullptr;
  std::unique_ptr<TORVLocalCursorKit> Kit = Reused != nullptr ? std::move(Reused) : std::make_unique<TORVLocalCursorKit>();
  GiveKit(*Kit);
  FTableKit = std::move(Kit);
  return FTableKit.get();
}

void TORVLocalCursor::TakeIndexNavigatorsOf(TORVLocalFilter& Filter) {
  Filter.LeaveIndexNavigators(FSpareFilterIndexNavigators);
}

void TORVLocalCursor::Register() {
  TORVHandleObjects* Cursors = DatabaseCursors(FDatabaseManager);
  if (Cursors == nullptr) return;
  FRegistration.Register(this, FDatabaseManager->GetSessionManager().GetCursors(), *Cursors, "cursor");
}

void TORVLocalCursor::Unregister() noexcept { FRegistration.Unregister(this); }

void TORVLocalCursor::Destroy() {
  Unregister();
  try {
    Reset();
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcFreeCursor);
    throw;
  }
}

void TORVLocalCursor::operator delete(TORVLocalCursor* Cursor, std::destroying_delete_t) {
  if (TORVQueryManager* Query = Cursor->FQueryManager; Query != nullptr && Query->KeepResultCursor(*Cursor)) return;
  // The storage begins at the most derived object, which the destructor
  // below ends.
  void* Storage = dynamic_cast<void*>(Cursor);
  Cursor->~TORVLocalCursor();
  ::operator delete(Storage);
}

bool TORVLocalCursor::CanPark() const {
  return !FReset && !FResetting && !FParked && !FNoPark && FGivingKit == nullptr && FTableManager != nullptr &&
         FRowsetNavigator != nullptr && FNumViewManagers == 0 && !FStatic && !FIndexesHandedOut &&
         FCachedUpdatesCursorHandle == 0 && !FOnFilterRow && FFilterRow == nullptr && FFilterLayers.size() == 1 &&
         !FExclusive && !FInsertsOnly && FKeyValues.size() == static_cast<size_t>(FIndexes->GetCount());
}

bool TORVLocalCursor::CanKeepLayerWith(const TORVBaseObject* LiveFilter) const {
  if (LiveFilter == nullptr || FFilterLayers.size() != 1) return false;
  const TORVFilterLayer& Layer = FFilterLayers.front();
  const TORVLocalFilters& Query = *Layer.FQueryFilters;
  const TORVLocalFilters& User = *Layer.FUserFilters;
  // A restarted layer's lists hand out handles from the start again: the
  // range filter's and the adopted query filter's are both the first.
  return Query.GetCount() == 1 && Query.GetFilter(0) == LiveFilter && Query.GetFilter(0)->GetHandle() == 1 &&
         MemoCast<TORVQueryFilter>(Query.GetFilter(0)) != nullptr && User.GetCount() == 1 &&
         Layer.FRangeFilter != nullptr && User.GetFilter(0) == Layer.FRangeFilter &&
         Layer.FRangeFilter->GetHandle() == 1 && typeid(*Layer.FRangeFilter) == typeid(TORVRangeFilter);
}

void TORVLocalCursor::Park(const TORVBaseObject* KeptFilter) {
  ORV_ASSERT(KeptFilter == nullptr || CanKeepLayerWith(KeptFilter));
  Unregister();
  FreeCachedUpdatesCursor();
  UnlockAllRows();
  if (KeptFilter != nullptr) {
    // Detached as TakeQueryFilter detaches a filter for the next cursor:
    // the next run's update builds its bitmaps anew.
    TORVFilterLayer& Layer = FFilterLayers.front();
    auto* Kept = static_cast<TORVQueryFilter*>(Layer.FQueryFilters->GetFilter(0));
    Kept->Detach();
    Kept->Attach(this);
    FKeptQueryFilter = Kept;
  } else {
    // Reset's steps, keeping what a restart starts again, in the kit the
    // last restart emptied when there was one.
    if (FParkedKit == nullptr) FParkedKit = std::make_unique<TORVLocalCursorKit>();
    GiveRangeFilters(*FParkedKit);
    GiveFilterLists(*FParkedKit);
    DeleteAllFilters();
  }
  EmptyFilterBitmap();
  // The key buffers stay shaped: Unpark starts them again as a kit's are.
  FSynchronizeRow.reset();
  FValidateRow.reset();
  // Kept apart, so that no step reads them as this cursor's: the next
  // run's values go into them.
  FSpareExecutedParams = std::move(FExecutedParams);
  FExecutedParams.clear();
  FCachedRowStamps.clear();
  FCachedRowsToCheck.clear();
  FTableManager->Close(false, true, true);
  FParked = true;
}

void TORVLocalCursor::GiveRangeFilters(TORVLocalCursorKit& Kit) {
  TORVFilterLayer& First = FFilterLayers.front();
  Kit.FBoundRangeFilter = std::move(First.FBoundRangeFilter);
  Kit.FExprRangeFilter = std::move(First.FExprRangeFilter);
  Kit.FSeqRangeFilter = std::move(First.FSeqRangeFilter);
}

void TORVLocalCursor::EmptyFilterBitmap() {
  ForgetFilterLeaf();
  FFilterBitmap.ClearBits();
  FFilterBitmap.SetBitCount(0);
  FActiveFilters = false;
  FFilterRowCount = 0;
}

void TORVLocalCursor::GiveFilterBitmap() {
  // Only a tree a new cursor could have grown: emptied, with a root of a
  // new set's level (a copy from a set of another shape replaces the root).
  if (FGivingKit == nullptr || !FFilterBitmap.GetRootNode().Empty() || FFilterBitmap.GetBitCount() != 0) return;
  std::unique_ptr<TORVSparseBitmap> Kept =
      FSpareFilterBitmap != nullptr ? std::move(FSpareFilterBitmap) : std::make_unique<TORVSparseBitmap>();
  if (Kept->GetRootNode().GetLevel() != FFilterBitmap.GetRootNode().GetLevel()) return;
  Kept->Swap(FFilterBitmap);
  ForgetFilterLeaf();
  FGivingKit->FFilterBitmap = std::move(Kept);
}

bool TORVLocalCursor::Unpark(const TORVString& CursorName, bool OpenReadOnly, TORVColumns& Columns,
                             uint64_t ColumnsStamp) {
  ORV_ASSERT(FParked && FFilterLayers.size() == (FKeptQueryFilter != nullptr ? 1U : 0U) &&
             FColumns->GetCount() == Columns.GetCount());
  // The fields a constructor sets, in its order. The columns are copied
  // again in place when the last client may have changed them: the same
  // count keeps the objects that the index copies point at.
  FName = CursorName;
  FReadOnly = OpenReadOnly;
  FBOF = false;
  FEOF = false;
  FRowsToRead = 1;
  const bool ColumnsKept = ColumnsStamp != 0 && ColumnsStamp == FColumnsStamp && !FColumnsHandedOut;
  if (ColumnsKept) {
    ORV_ASSERT(SameSavedRecord(*FColumns, Columns));
  } else {
    FColumnsStamp = 0;
    FColumns->Assign(&Columns, true);
    FColumnsStamp = ColumnsStamp;
  }
  FColumnsHandedOut = false;
  FGeneratedColumns = false;
  FGeneratedColumnsCount = -1;
  FRowsetNavigator->MoveToCursor(this);
  for (auto& Navigator : FIndexNavigators) Navigator->MoveToCursor(this);
  for (auto& Keys : FKeyValues) Keys->Restart();
  FUserFilterExecutionTime = 0;
  FConstrained = false;
  FWalkAhead = false;
  FSynchronized = false;
  FOperationCount = 0;
  FFirstStamp = TFirstStamp();
  FWalkedRows.IndexNumber = -1;
  FProbedRow.IndexNumber = -1;
  if (FKeptQueryFilter != nullptr) {
    RestartKeptLayer();
  } else {
    NewFilterLayer(FParkedKit.get());
    // The layer took the kit's filters and lists; it stays, empty, for the
    // next Park.
    FParkedKit->FQueryFilters.reset();
    FParkedKit->FUserFilters.reset();
  }
  FUpdateCounter = FTableManager->GetUpdateCounter();
  // Last, as in the constructor: until it is registered the cursor does
  // not hold the use its caller opened, and freeing it leaves that use.
  Register();
  FParked = false;
  return ColumnsKept;
}

void TORVLocalCursor::LogFailure(const std::exception& Exception, TORVFunctionCode FunctionCode) {
  if (FDatabaseManager == nullptr || FunctionCode == fcNone) return;
  try {
    FDatabaseManager->HandleException(Exception, FunctionCode);
  } catch (...) {
    // The failure being logged is the one that passes on.
  }
}

void TORVLocalCursor::CheckNotReset() const {
  ++FOperationCount;
  if (FReset || FTableManager == nullptr)
    RaiseError(ORV_CURSOR_ERROR, {FName, ORV_CURSOR_CLOSED_DETAIL});
}

bool TORVLocalCursor::StandsOnFirst() {
  // This First's own entry is the one count past the stamp.
  const TFirstStamp& Stamp = FFirstStamp;
  return Stamp.Valid && !FStatic && !GetOnFilterRow() && Stamp.Operation + 1 == FOperationCount &&
         Stamp.UpdateCounter == FUpdateCounter && Stamp.ActiveIndex == GetActiveIndex() &&
         Stamp.RowNumber == FRowsetNavigator->GetRowNumber() && Stamp.FilterRowCount == FFilterRowCount;
}

void TORVLocalCursor::StampFirst() {
  FFirstStamp.Valid = !FStatic && !GetOnFilterRow();
  FFirstStamp.Operation = FOperationCount;
  FFirstStamp.UpdateCounter = FUpdateCounter;
  FFirstStamp.ActiveIndex = GetActiveIndex();
  FFirstStamp.RowNumber = FRowsetNavigator->GetRowNumber();
  FFirstStamp.FilterRowCount = FFilterRowCount;
}

void TORVLocalCursor::MissingOperationError(const TORVString& Operation) {
  RaiseError(ORV_CURSOR_ERROR, {FName, FormatString(ORV_CURSOR_OPERATION_MISSING_DETAIL, {Operation})});
}

// ------------------------------------------------------- state answers

bool TORVLocalCursor::GetBOF() { return FRowsetNavigator == nullptr || FRowsetNavigator->GetBoF(); }

bool TORVLocalCursor::GetEOF() { return FRowsetNavigator == nullptr || FRowsetNavigator->GetEoF(); }

void TORVLocalCursor::GetBOFAndEOF(bool& AtBOF, bool& AtEOF) {
  AtBOF = TORVLocalCursor::GetBOF();
  AtEOF = TORVLocalCursor::GetEOF();
}

int32_t TORVLocalCursor::GetRowNumber() {
  return FRowsetNavigator == nullptr ? 0 : FRowsetNavigator->GetRowNumber();
}

int32_t TORVLocalCursor::GetRowCount() {
  if (GetFiltersInEffect()) return FFilterRowCount;
  return FTableManager == nullptr ? 0 : FTableManager->GetRowCount();
}

int32_t TORVLocalCursor::GetTotalRowCount() { return FTableManager == nullptr ? 0 : FTableManager->GetRowCount(); }

int32_t TORVLocalCursor::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t /*Direction*/, int32_t MaxReadAhead) {
  return MaxReadAhead;
}

void TORVLocalCursor::CheckInvariants() {
  ORV_ASSERT(FFilterLayer == static_cast<int32_t>(FFilterLayers.size()));
  ORV_ASSERT(FNumViewManagers >= 0 && FNumViewManagers <= MaxViewManagers);
  for (int32_t Index = 0; Index < MaxViewManagers; ++Index)
    ORV_ASSERT((Index < FNumViewManagers) == (FViewManagers[static_cast<size_t>(Index)] != nullptr));
  if (FReset) {
    ORV_ASSERT(FTableManager == nullptr && FRowsetNavigator == nullptr);
    ORV_ASSERT(FIndexNavigators.empty() && FKeyValues.empty() && FFilterLayers.empty());
    ORV_ASSERT(!FActiveFilters && FFilterRowCount == 0);
    return;
  }
  ORV_ASSERT(FTableManager != nullptr && FRowsetNavigator != nullptr);
  ORV_ASSERT(!FTableManager->GetSchemaObject()->GetLockState().Contains(lsReadLocked) ||
             FTableManager->GetReadKept());
  ORV_ASSERT(static_cast<int32_t>(FKeyValues.size()) == FIndexes->GetCount());
  ORV_ASSERT(FIndexNavigators.empty() || static_cast<int32_t>(FIndexNavigators.size()) >= FIndexes->GetCount());
  ORV_ASSERT(FFilterLayer >= 1);
  const bool AnyActive = std::any_of(FFilterLayers.begin(), FFilterLayers.end(), [](const TORVFilterLayer& Layer) {
    return Layer.FQueryFilters->GetActive() || Layer.FUserFilters->GetActive() || Layer.FSeqRange;
  });
  ORV_ASSERT(FActiveFilters == AnyActive);
  if (GetFiltersInEffect()) ORV_ASSERT(FFilterRowCount >= 0 && FFilterRowCount <= FFilterBitmap.GetBitCount());
  ORV_ASSERT(FRowsetNavigator->GetRowNumber() >= 0);
  ORV_ASSERT(GetActiveIndex() >= -1 && GetActiveIndex() < FIndexes->GetCount());
}

TORVVirtualTable* TORVLocalCursor::GetTable() const {
  return FTableManager == nullptr ? nullptr : FTableManager->GetVirtualTable();
}

TORVVirtualTable* TORVLocalCursor::GetControllerTable() const {
  if (FNumViewManagers > 0) return FViewManagers[static_cast<size_t>(FNumViewManagers - 1)]->GetView();
  return GetTable();
}

// ------------------------------------------------------ filters (hooks)

bool TORVLocalCursor::RowValid(int32_t RowNumber) {
  if (!GetFiltersInEffect()) return true;
  if (RowNumber < 1 || RowNumber > FFilterBitmap.GetBitCount()) return false;
  const bool Set = FilterBitSet(RowNumber);
  ORV_ASSERT(Set == FFilterBitmap.BitSet(RowNumber));
  return Set;
}

TORVSparseBitmapProbe* TORVLocalCursor::GetValidRows(int32_t& Limit) {
  if (!GetFiltersInEffect()) return nullptr;
  Limit = FFilterBitmap.GetBitCount();
  return &FFilterProbe;
}

void TORVLocalCursor::SetStatic(bool Value) {
  FStatic = Value;
  if (!Value || FActiveFilters) return;
  const int32_t Count = FTableManager->GetPhysicalRowCount();
  ForgetFilterLeaf();
  FFilterBitmap.SetBitCount(Count);
  FFilterBitmap.SetBits();
  FFilterRowCount = Count;
}

void TORVLocalCursor::SetQueryManager(TORVQueryManager* Manager) {
  if (Manager == FQueryManager) return;
  if (FQueryManager != nullptr) FQueryManager->RemoveResultCursorReference(this);
  FQueryManager = Manager;
  if (FQueryManager != nullptr) FQueryManager->AddResultCursorReference(this);
}

namespace {

// The values of the statement's parameters, with their types.
TORVExprToken* ParamsOf(TORVQueryManager* Manager) {
  return Manager == nullptr ? nullptr : SlotOf(Manager->GetTokens(), QueryParametersSlot);
}

// A parameter's length is the one defined for it, not its value's: a
// short value must not narrow what the client may set next.
void CopyParamValue(TORVValue& To, TORVValue& From) {
  To.SetDataType(From.GetDataType());
  To.SetSubType(From.GetSubType());
  const auto* Contained = MemoCast<TORVContainedValue>(&From);
  To.SetLength(Contained != nullptr ? Contained->GetDefinedLength() : From.GetLength());
  To.SetScale(From.GetScale());
  To.SetCollation(From.GetCollation());
  To.Assign(From);
}

// While a cursor re-evaluates its query or a row written through it, the
// statement's parameters hold the values of the cursor's own execution;
// the client's values return after, also after a failure.
class TORVExecutedParamsScope {
 public:
  TORVExecutedParamsScope(TORVQueryManager* Manager, std::vector<std::unique_ptr<TORVValue>>& Executed,
                          int32_t CharacterSet) {
    TORVExprToken* Params = Executed.empty() ? nullptr : ParamsOf(Manager);
    if (Params == nullptr || Params->GetNumArguments() != static_cast<int32_t>(Executed.size())) return;
    for (int32_t I = 0; I < Params->GetNumArguments(); ++I)
      if (Params->GetArgument(I)->FValue == nullptr) return;
    FParams = Params;
    for (int32_t I = 0; I < Params->GetNumArguments(); ++I) {
      TORVValue& Current = *Params->GetArgument(I)->FValue;
      auto& Saved = FSaved.emplace_back(std::make_unique<TORVParamValue>(CharacterSet));
      CopyParamValue(*Saved, Current);
      CopyParamValue(Current, *Executed[static_cast<size_t>(I)]);
    }
  }
  ~TORVExecutedParamsScope() {
    for (size_t I = 0; I < FSaved.size(); ++I)
      CopyParamValue(*FParams->GetArgument(static_cast<int32_t>(I))->FValue, *FSaved[I]);
  }
  TORVExecutedParamsScope(const TORVExecutedParamsScope&) = delete;
  TORVExecutedParamsScope& operator=(const TORVExecutedParamsScope&) = delete;

 private:
  TORVExprToken* FParams = nullptr;
  std::vector<std::unique_ptr<TORVParamValue>> FSaved;
};

}  // namespace

void TORVLocalCursor::KeepExecutedParams() {
  // The values of the run before (this cursor's own, or kept while it was
  // parked) take this run's: a copy sets the whole value, type and
  // length, scale and collation included, as it sets a new one.
  if (!FSpareExecutedParams.empty()) FExecutedParams.swap(FSpareExecutedParams);
  FSpareExecutedParams.clear();
  TORVExprToken* Params = ParamsOf(FQueryManager);
  if (Params == nullptr) {
    FExecutedParams.clear();
    return;
  }
  const auto Count = static_cast<size_t>(Params->GetNumArguments());
  for (size_t I = 0; I < Count; ++I)
    if (Params->GetArgument(static_cast<int32_t>(I))->FValue == nullptr) {
      FExecutedParams.clear();
      return;
    }
  FExecutedParams.resize(Count);
  try {
    for (size_t I = 0; I < Count; ++I) {
      std::unique_ptr<TORVValue>& Copy = FExecutedParams[I];
      if (Copy == nullptr) Copy = std::make_unique<TORVParamValue>(GetCharacterSet());
      CopyParamValue(*Copy, *Params->GetArgument(static_cast<int32_t>(I))->FValue);
    }
  } catch (...) {
    // Values of two runs never pass for one run's.
    FExecutedParams.clear();
    throw;
  }
}

bool TORVLocalCursor::CheckForChanges() {
  if (FTableManager->GetUpdateCounter() != FUpdateCounter) return true;
  if (FQueryManager == nullptr || !FQueryManager->GetLiveResult()) return false;
  // The live query runs again on this cursor without making another: a
  // table that only its condition reads may have changed, which this
  // table's counter never shows.
  TORVQueryExecuteOptions Again;
  Again.GenerateCursor = false;
  Again.ExistingCursor = this;
  {
    const TORVExecutedParamsScope Executed(FQueryManager, FExecutedParams, GetCharacterSet());
    if (FQueryManager->Execute(Again).FoundChanges) return true;
  }
  // A generated column may read any table: its values are never known
  // to be current.
  return HasGeneratedColumns();
}

bool TORVLocalCursor::InternalRefresh(bool Force) {
  if (FStatic) return false;
  // The change check re-reads the headers another session may have
  // written; it holds the read lock until the operation gives it back.
  FTableManager->CheckForChanges(false);
  if (!Force && FTableManager->GetUpdateCounter() == FUpdateCounter) return false;
  FUpdateCounter = FTableManager->GetUpdateCounter();
  // Only an active filter's evaluation reads the query's parameters: a
  // cursor without one (a static result's, mostly) puts no values in.
  CheckForActiveFilters();
  if (!FActiveFilters) {
    BuildFilter();
    return true;
  }
  const TORVExecutedParamsScope Executed(FQueryManager, FExecutedParams, GetCharacterSet());
  RefreshFilters();
  return true;
}

// ---------------------------------------------------------- key buffers

TORVContainedIndexKeyValues* TORVLocalCursor::GetKeyValues(int32_t IndexNumber) {
  const int32_t Number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (Number < 0 || Number >= static_cast<int32_t>(FKeyValues.size())) return nullptr;
  return FKeyValues[static_cast<size_t>(Number)].get();
}

void TORVLocalCursor::SetKeyValues(TORVRowValues& RowValues, int32_t IndexNumber) {
  TORVIndexKeyValues* Keys = GetKeyValues(IndexNumber);
  if (Keys != nullptr) SetKeyValues(RowValues, *Keys);
}

void TORVLocalCursor::SetKeyValues(TORVRowValues& RowValues, TORVIndexKeyValues& Keys) {
  TORVIndex& Index = *Keys.GetOwnerIndex();
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  for (int32_t Position = 0; Position < Columns.GetCount() && Position < Keys.GetCount(); ++Position)
    Keys.GetItems(Position)->Assign(
        *RowValues.GetItems(Columns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition()));
  Keys.SetRowID(Index.KeyCarriesRowID() ? RowValues.GetItems(0)->GetAsInteger() : 0);
}

void TORVLocalCursor::AssignKeyValues(TORVKeyValues& KeyValues, int32_t IndexNumber) {
  TORVIndexKeyValues* Keys = GetKeyValues(IndexNumber);
  if (Keys != nullptr) AssignKeyValues(KeyValues, *Keys);
}

void TORVLocalCursor::AssignKeyValues(TORVKeyValues& KeyValues, TORVIndexKeyValues& Keys) {
  for (int32_t Position = 0; Position < Keys.GetCount() && Position < KeyValues.GetCount(); ++Position)
    KeyValues.GetItems(Position)->Assign(*Keys.GetItems(Position));
  KeyValues.SetRowID(Keys.GetOwnerIndex()->KeyCarriesRowID() ? Keys.GetRowID() : 0);
}

// ---------------------------------------------------------- positioning

void TORVLocalCursor::RepositionRow(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  FRowsetNavigator->GotoNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) InternalRefresh(false);
}

void TORVLocalCursor::RepositionKeptRow(int32_t RowNumber, int32_t Direction, bool& FoundChanges) {
  ORV_ASSERT(RowValid(RowNumber));
  FRowsetNavigator->GotoKeptNumber(RowNumber, Direction, FoundChanges);
  if (FoundChanges) InternalRefresh(false);
}

void TORVLocalCursor::RepositionOnWrittenRow(int32_t RowNumber) {
  // A static walk ahead in physical order keeps its filter bits, so the
  // row it stood on and updated stays its position: only the row's image
  // would change, and the walk's next step reads the row after it. A
  // filter-row handler reads the current row after the write, and an
  // index order may move it.
  if (FWalkAhead && FStatic && GetActiveIndex() < 0 && !GetOnFilterRow() &&
      FRowsetNavigator->GetRowNumber() == RowNumber) {
    FUnreadWrittenRow = RowNumber;
    return;
  }
  FUnreadWrittenRow = 0;
  bool FoundChanges = false;
  RepositionRow(RowNumber, 0, FoundChanges);
  // In physical order the row step just taken is the active position
  // itself: going to the same row again would read it once more for
  // nothing. An index position, or a refresh the step made, still needs
  // the active row placed.
  if (FoundChanges || GetActiveIndex() >= 0) RepositionActiveRow();
}

void TORVLocalCursor::SettleWalkAhead() {
  const int32_t Number = FUnreadWrittenRow;
  FUnreadWrittenRow = 0;
  if (Number == 0 || GetRowNumber() != Number) return;
  RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->RereadRow(FoundChanges); });
}

void TORVLocalCursor::RepositionActiveRow() {
  const int32_t Number = GetRowNumber();
  RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Number, 0, FoundChanges); });
}

void TORVLocalCursor::RepositionAhead(int32_t DeletedNumber) {
  const int32_t Number = GetRowNumber();
  // Only the first try leaves from the deleted row as it stands: a retry
  // follows a refresh, after which the row is read again.
  bool LeavingDeleted = Number == DeletedNumber;
  RetryUntilSettled([&](bool& FoundChanges) {
    FRowsetNavigator->GotoNumberAhead(Number, LeavingDeleted, FoundChanges);
    LeavingDeleted = false;
  });
}

bool TORVLocalCursor::RepositionEndsStep(TORVNavigator& Navigator, int32_t Side, bool Forward) {
  if (Side == 0 || (Side > 0) != Forward || Navigator.GetRowNumber() == 0 ||
      (Navigator.GetBoF() && Navigator.GetEoF()))
    return false;
  Navigator.SetBOF(false);
  Navigator.SetEOF(false);
  return true;
}

bool TORVLocalCursor::RepositionTakesStep(bool Forward) {
  const int32_t Stood = GetRowNumber();
  RepositionActiveRow();
  // In physical order the walk's order is the row numbers'.
  const int32_t Number = GetRowNumber();
  const int32_t Side = Stood == 0 ? 0 : (Number > Stood) - (Number < Stood);
  return RepositionEndsStep(*FRowsetNavigator, Side, Forward);
}

void TORVLocalCursor::First() {
  RunOperation(fcFirstRow, [&] {
    if (!InternalRefresh(false) && StandsOnFirst()) return;
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
  });
  ValidateFilteredPosition(NavigateForward);
  StampFirst();
}

void TORVLocalCursor::Last() {
  RunOperation(fcLastRow, [&] {
    InternalRefresh(false);
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->Last(FoundChanges); });
  });
  ValidateFilteredPosition(NavigateBackward);
}

void TORVLocalCursor::StepForward() {
  if (InternalRefresh(false) && RepositionTakesStep(true)) return;
  RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->Next(FoundChanges); });
}

void TORVLocalCursor::InternalNext() {
  RunOperation(fcNextRow, [&] { StepForward(); });
}

void TORVLocalCursor::InternalPrior() {
  RunOperation(fcPriorRow, [&] {
    if (InternalRefresh(false) && RepositionTakesStep(false)) return;
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->Prior(FoundChanges); });
  });
}

void TORVLocalCursor::Next() {
  InternalNext();
  ValidateFilteredPosition(NavigateForward);
}

void TORVLocalCursor::NextAndRead(TORVCursorRow& CurrentRow) {
  // A filter handler may move the cursor between the step and the read.
  if (GetOnFilterRow()) return TORVCursor::NextAndRead(CurrentRow);
  RunOperationKeepingRead(fcNextRow, [&] { StepForward(); });
  RunOperation(fcGetCurrentRow, [&] {
    ValidatePosition();
    InternalGetCurrentRow(CurrentRow);
  });
  // Only a generated column's expression, run by the read, can move the
  // cursor after the flags were taken above.
  if (HasGeneratedColumns()) ValidatePosition();
}

void TORVLocalCursor::Prior() {
  InternalPrior();
  ValidateFilteredPosition(NavigateBackward);
}

void TORVLocalCursor::SetRowNumber(int32_t Value) {
  RunOperation(fcSetToRowNumber, [&] {
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->GotoNumber(Value, NavigateForward, FoundChanges); });
  });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::SetToSequenceNumber(int32_t Value) {
  RunOperation(fcSetToSequenceNumber, [&] {
    InternalRefresh(false);
    // The loop ends on a settled position; repositioning on it again would
    // lose the EOF that a number beyond the count sets.
    RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->GotoSequenceNumber(Value, FoundChanges); });
  });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::SetToRowValues(TORVRowValues& Values) {
  RunOperation(fcNone, [&] {
    InternalRefresh(false);
    int32_t Found = 0;
    RetryUntilSettled([&](bool& FoundChanges) {
      FRowsetNavigator->Search(Values, 0, false, FoundChanges);
      Found = FRowsetNavigator->GetRowNumber();
    });
    bool FoundChanges = false;
    RepositionRow(Found, 0, FoundChanges);
  });
  ValidateFilteredPosition(0);
}

bool TORVLocalCursor::Refresh() {
  const bool Result = RunOperation(fcRefreshCursor, [&] {
    const bool TableChanged = FTableManager->CheckForChanges(true);
    if (!TableChanged && !CheckForChanges()) return false;
    InternalRefresh(true);
    RepositionActiveRow();
    return true;
  });
  ValidateFilteredPosition(0);
  return Result;
}

void TORVLocalCursor::CreateSynchronizeRow() {
  CheckNotReset();
  FSynchronizeRow = CreateRow(true);
}

void TORVLocalCursor::SynchronizeToBookmark(TORVKeyValues& BookmarkValues, bool /*BookmarkBOF*/,
                                            bool /*BookmarkEOF*/) {
  if (FSynchronized) return;
  CheckNotReset();
  // A failure leaves the cursor where it stood; the next request brings
  // its own bookmark.
  struct TMark {
    bool& Synchronized;
    ~TMark() { Synchronized = true; }
  } Mark{FSynchronized};
  const int32_t RowID = BookmarkValues.GetRowID();
  // No row named (the client shows none): nothing to seek.
  if (RowID == 0) return;
  auto CurrentRowID = [this]() -> int32_t {
    if (FRowsetNavigator->GetRow().GetNumber() == 0) return 0;
    return FRowsetNavigator->GetRowValues().GetItems(0)->GetAsInteger();
  };
  if (CurrentRowID() == RowID) return;
  const int32_t Start = GetRowNumber();
  // Each walk ends when a step no longer moves the cursor.
  auto Walk = [&](bool Forward) {
    for (;;) {
      const int32_t Before = GetRowNumber();
      if (Forward)
        Next();
      else
        Prior();
      const int32_t After = GetRowNumber();
      if (After == Before || After == 0) return false;
      if (CurrentRowID() == RowID) return true;
    }
  };
  if (Walk(false)) return;
  SetRowNumber(Start);
  if (Walk(true)) return;
  SetRowNumber(Start);
}

bool TORVLocalCursor::SetToBookmark(TORVKeyValues& /*BookmarkValues*/) {
  ValidateFilteredPosition(0);
  return false;
}

bool TORVLocalCursor::Find(TORVKeyValues& /*Values*/, bool /*NearestMatch*/, bool /*CaseInsensitive*/) {
  ValidateFilteredPosition(0);
  return false;
}

void TORVLocalCursor::SetRange(TORVKeyValues& /*StartValues*/, TORVKeyValues& /*EndValues*/) {
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::CancelRange() { ValidateFilteredPosition(0); }

void TORVLocalCursor::SetSequenceRange(int32_t /*StartSeqNumber*/, int32_t /*EndSeqNumber*/) {
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::CancelSequenceRange() { ValidateFilteredPosition(0); }

void TORVLocalCursor::Copy(TORVCursor& /*DestinationCursor*/) { ValidateFilteredPosition(0); }

bool TORVLocalCursor::Locate(TORVMappedCursorColumns& ColumnsToSearch, TORVValues& ColumnValues,
                             int32_t PartialLength, bool CaseInsensitive) {
  int32_t MovedFrom = 0;
  const bool Found = RunOperation(fcLocateRow, [&] {
    bool Result = false;
    TORVIndex* Index = GetIndexForColumns(ColumnsToSearch, CaseInsensitive);
    // Under a locale collation the keys whose leading characters compare
    // equal to a prefix need not lie in one run of the index ("Ab" sorts
    // between "ab" and "abc" under a case-sensitive one), so one search
    // may land past a key before the match: a prefix is looked for row by
    // row there.
    if (Index != nullptr && PartialLength > 0) {
      int32_t Collation = Index->GetIndexColumns()->GetIndexColumn(ColumnsToSearch.GetCount() - 1)->GetCollation();
      ClearLocaleFlags(Collation);
      if (Collation != 0) Index = nullptr;
    }
    TORVCursorIndexNavigator* Navigator = Index == nullptr ? nullptr : GetIndexNavigator(Index->GetPosition());
    if (Navigator != nullptr) {
      InternalRefresh(false);
      for (bool FoundChanges = true; FoundChanges;) {
        FoundChanges = false;
        Navigator->SetRestrictedKey(ColumnValues, PartialLength, CaseInsensitive);
        int32_t Answer = 1;
        try {
          Answer = Navigator->Search(ColumnValues, PartialLength, CaseInsensitive, FoundChanges);
        } catch (...) {
          Navigator->ClearRestrictedKey();
          throw;
        }
        Navigator->ClearRestrictedKey();
        if (FoundChanges) {
          InternalRefresh(false);
          continue;
        }
        Result = Answer == 0;
        RepositionRow(Navigator->GetRowNumber(), 0, FoundChanges);
      }
    } else {
      InternalRefresh(false);
      RetryUntilSettled([&](bool& FoundChanges) { FRowsetNavigator->First(FoundChanges); });
      while (GetRowNumber() != 0) {
        ValidatePosition();
        if (ValidateRowValues(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive)) {
          Result = true;
          break;
        }
        bool Moved = false;
        RetryUntilSettled([&](bool& FoundChanges) { Moved = FRowsetNavigator->Next(FoundChanges); });
        if (!Moved) break;
      }
    }
    RepositionActiveRow();
    MovedFrom = GetRowNumber();
    return Result;
  });
  if (Found) {
    ValidateFilteredPosition(0);
    return ValidateRowValues(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  }
  ValidateFilteredPosition(0);
  if (GetRowNumber() != MovedFrom) return ValidateRowValues(ColumnsToSearch, ColumnValues, PartialLength, CaseInsensitive);
  return false;
}

// -------------------------------------------------------------- reading

void TORVLocalCursor::InternalGetCurrentRow(TORVCursorRow& Row) {
  CheckNotReset();
  TORVRowsetRow& Current = FRowsetNavigator->GetRow();
  if (Current.GetNumber() == 0) {
    Row.Initialize();
    Row.SetNumber(0);
    Row.SetStatus(0);
    Row.SetVersion(0);
    Row.SetUpdateCounter(0);
    Row.SetInternalCounter(0);
  } else {
    Row.SetNumber(Current.GetNumber());
    Row.SetStatus(Current.GetStatus());
    Row.SetVersion(Current.GetVersion());
    Row.SetUpdateCounter(Current.GetUpdateCounter());
    Row.SetInternalCounter(Current.GetInternalCounter());
    Row.GetValues()->Assign(FRowsetNavigator->GetRowValues());
  }
  PrepareRow(Row);
}

void TORVLocalCursor::PrepareRow(TORVCursorRow& Row) {
  // Only a generated column's expression runs while a row is read: without
  // one nothing reads the copy below, which would cost a second row copy
  // at every read of a plain live result.
  if (!HasGeneratedColumns()) return;
  // A generated column's expression (a correlated sub-query among them)
  // reads the live query's table through its cursor value, which stands
  // on this row only once it is copied there.
  if (FQueryManager != nullptr && FQueryManager->GetLiveResult())
    if (TORVCursorValue* Source = FQueryManager->GetCursorValue(0); Source != nullptr && Source->FActiveRow != nullptr)
      Source->FActiveRow->Assign(*Row.GetValues());
  if (Row.GetNumber() != 0) SetGeneratedRowValues(*Row.GetValues());
}

bool TORVLocalCursor::HasGeneratedColumns() {
  if (FColumns->GetCount() == FGeneratedColumnsCount) return FGeneratedColumns;
  FGeneratedColumns = false;
  for (int32_t Index = 0; !FGeneratedColumns && Index < FColumns->GetCount(); ++Index)
    FGeneratedColumns = FColumns->GetColumn(Index)->GetGenerated() && FColumns->GetColumn(Index)->GetID() < 0;
  FGeneratedColumnsCount = FColumns->GetCount();
  return FGeneratedColumns;
}

void TORVLocalCursor::SetGeneratedRowValues(TORVRowValues& RowValues) {
  for (int32_t Index = 0; Index < FColumns->GetCount(); ++Index) {
    TORVColumn* Column = FColumns->GetColumn(Index);
    if (!Column->GetGenerated() || Column->GetID() >= 0) continue;
    TORVValue& Value = *RowValues.GetItems(Index);
    try {
      FDatabaseManager->EvaluateRow(RowValues, Column->GetGenerateExpr()->FTokens, Value);
    } catch (const EORVException&) {
      // A failing generation leaves the column NULL; the row still reads.
      Value.Clear();
    }
  }
}

void TORVLocalCursor::GetCurrentRow(TORVCursorRow& CurrentRow, bool LockIt) {
  RunOperation(fcGetCurrentRow, [&] {
    InternalGetCurrentRow(CurrentRow);
    if (!LockIt) return;
    if (FTableManager->GetSessionManager().GetRowLockProtocol() == rpPessimistic)
      InternalLockRow(CurrentRow, false);
    else
      RefreshRow(CurrentRow, true, false);
    if (InternalRefresh(false)) RepositionActiveRow();
    CheckRowVisibility(CurrentRow);
  });
  if (LockIt)
    ValidatePosition();
  else
    ValidateFilteredPosition(0);
}

void TORVLocalCursor::RefreshRow(TORVCursorRow& RowToRefresh, bool SkipRowModifiedCheck,
                                 bool ForceRowModifiedCheck) {
  FTableManager->Refresh(RowToRefresh.GetNumber(), RowToRefresh.GetVersion(), RowToRefresh.GetUpdateCounter(),
                         RowToRefresh.GetValues()->GetItems(0)->GetAsInteger(), SkipRowModifiedCheck,
                         ForceRowModifiedCheck);
}

void TORVLocalCursor::CheckRowVisibility(TORVCursorRow& Row) {
  const int32_t Kept = Row.GetNumber();
  InternalGetCurrentRow(Row);
  if (Kept != Row.GetNumber()) FEditLocks.Remove(Kept);
  FTableManager->CheckLockVisibility(Kept, Row.GetNumber());
}

void TORVLocalCursor::InitializeRow(TORVCursorRow& NewRow) {
  RunOperation(fcInitializeRow, [&] {
    TORVCursor::InitializeRow(NewRow);
    FTableManager->SetDefaults(*NewRow.GetValues());
  });
}

void TORVLocalCursor::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                                     bool Decompress) {
  RunOperation(fcReadBlob, [&] { FTableManager->ReadBlobStream(RowVersion, BlockNumber, BlobStream, Decompress); });
}

void TORVLocalCursor::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                                      int32_t BlobCompression, int32_t& CompressedSize) {
  RunOperation(fcWriteBlob, [&] {
    FTableManager->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
  });
}

void TORVLocalCursor::Evaluate(TORVExprToken* Tokens, TORVRowValues& RowValues, TORVValue& Value) {
  FDatabaseManager->EvaluateRow(RowValues, Tokens, Value);
}

TORVString TORVLocalCursor::GetCollationName(int32_t ID) {
  return FDatabaseManager->GetSessionManager().GetCollationName(ID);
}

// ------------------------------------------------------- written rows

// A written row is judged by the condition this cursor answers for: its
// own execution's parameter values, not those a later execution of its
// statement left in place.
void TORVLocalCursor::CheckConstrained(TORVRowValues& RowValues) {
  if (!FConstrained) return;
  const TORVExecutedParamsScope Executed(FQueryManager, FExecutedParams, GetCharacterSet());
  if (!CheckRow(RowValues)) ConstrainedError();
}

void TORVLocalCursor::ValidateWrittenRow(int32_t RowNumber, uint8_t Status, TORVRowValues& RowValues) {
  // Only a re-check of the filters reads the parameters: the rows a data
  // change writes through its static cursor pay for no copies.
  std::optional<TORVExecutedParamsScope> Executed;
  if (!FStatic && FActiveFilters) Executed.emplace(FQueryManager, FExecutedParams, GetCharacterSet());
  ValidateRow(RowNumber, Status, RowValues);
}

// ----------------------------------------------------- errors and views

void TORVLocalCursor::ViewNestingError(const TORVString& ViewName) {
  RaiseError(ORV_VIEW_ERROR,
             {ViewName, FormatString(ORV_VIEW_NESTING_DETAIL, {IntToString(MaxViewManagers)})});
}

void TORVLocalCursor::ConstrainedError() { RaiseError(ORV_CONSTRAINED_CURSOR_ERROR, {}); }

void TORVLocalCursor::LocateError(const TORVString& Message) { RaiseError(ORV_LOCATE_ERROR, {Message}); }

void TORVLocalCursor::AddViewManager(TORVViewManager* ViewManager) {
  if (ViewManager == nullptr) return;
  if (FNumViewManagers >= MaxViewManagers) ViewNestingError(ViewManager->GetView()->GetName());
  FViewManagers[static_cast<size_t>(FNumViewManagers++)] = ViewManager;
}

void TORVLocalCursor::CloseViewManagers() {
  std::exception_ptr First;
  for (int32_t Index = 0; Index < FNumViewManagers; ++Index) {
    try {
      FViewManagers[static_cast<size_t>(Index)]->Close(false, true, true);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
    FViewManagers[static_cast<size_t>(Index)] = nullptr;
  }
  FNumViewManagers = 0;
  if (First) std::rethrow_exception(First);
}

// ---------------------------------------------------------------- reset

namespace {

template <typename TFilter>
void DropTableReader(std::unique_ptr<TFilter>& Filter) {
  if (Filter != nullptr && !Filter->ReadsNoTable()) Filter.reset();
}

}  // namespace

void TORVLocalCursor::Reset() {
  if (FReset || FResetting) return;
  FResetting = true;
  std::exception_ptr First;
  auto Step = [&](auto Body) {
    try {
      Body();
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  };
  Step([&] { FreeCachedUpdatesCursor(); });
  Step([&] {
    if (FTableManager != nullptr) UnlockAllRows();
  });
  // A loose kit (GiveLooseKit) takes only the parts that read no table.
  TORVLocalCursorKit* TableKit = FGivingKit != nullptr && FGivingKit->FTableManager != nullptr ? FGivingKit : nullptr;
  if (FGivingKit != nullptr && !FFilterLayers.empty()) GiveRangeFilters(*FGivingKit);
  if (TableKit != nullptr) Step([&] { GiveFilterIndexNavigators(*TableKit); });
  // After the navigators, which the lists' filters hold until then. A view
  // layer's filters go with the layers, in DeleteAllFilters' order.
  if (FGivingKit != nullptr && FFilterLayers.size() == 1) Step([&] { GiveFilterLists(*FGivingKit); });
  if (FGivingKit != nullptr && TableKit == nullptr) {
    // Freed here, while their table is open, as DeleteAllFilters would.
    DropTableReader(FGivingKit->FBoundRangeFilter);
    DropTableReader(FGivingKit->FExprRangeFilter);
    DropTableReader(FGivingKit->FSeqRangeFilter);
    DropTableReader(FGivingKit->FRangeFilter);
  }
  Step([&] { DeleteAllFilters(); });
  Step([&] { EmptyFilterBitmap(); });
  Step([&] { GiveFilterBitmap(); });
  FIndexNavigators.clear();
  // They name the index manager the close below may free.
  FSpareFilterIndexNavigators.clear();
  if (TableKit != nullptr && FIndexes != nullptr && !GetIndexesHandedOut()) {
    // The index copies leave with the key buffers that point into them;
    // the cursor, about to go, reads neither again once reset.
    std::unique_ptr<TORVCursorIndexCopies> Copies =
        FSpareIndexCopies != nullptr ? std::move(FSpareIndexCopies) : std::make_unique<TORVCursorIndexCopies>();
    Copies->FProbedKeys = std::move(FProbedRow.Keys);
    Copies->FKeyValues = std::move(FKeyValues);
    Copies->FIndexes = std::move(FIndexes);
    FGivingKit->FIndexCopies = std::move(Copies);
  }
  for (auto& Keys : FKeyValues) Keys->Clear();
  FKeyValues.clear();
  // Its keys are typed by the indexes that leave with the buffers.
  FProbedRow = TProbedRow();
  if (TableKit != nullptr) {
    TableKit->FRowsetNavigator = std::move(FRowsetNavigator);
    TableKit->FRangeRowValues = std::move(FRangeRowValues);
    FCursorColumns->GiveMembers(TableKit->FCursorColumnMembers);
  }
  if (FGivingKit != nullptr) {
    // Nothing reads the columns once the filters and navigators are gone:
    // the cursor is on its way out (GiveKit).
    FColumns->GiveMembers(FGivingKit->FColumnMembers);
    if (FBookmarkColumns->GetCount() != 0)
      FBookmarkColumns->GiveMembers(FGivingKit->FBookmarkColumnMembers);
    else
      FGivingKit->FBookmarkColumnMembers = std::move(FSpareBookmarkColumns);
    FGivingKit->FExecutedParams = std::move(FExecutedParams);
    FExecutedParams.clear();
    FGivingKit = nullptr;
  }
  FRowsetNavigator.reset();
  FRangeRowValues.reset();
  if (FTableKit != nullptr) MemoCast<TORVTableManager>(FTableManager)->KeepCursorParts(std::move(FTableKit));
  Step([&] { CloseViewManagers(); });
  Step([&] {
    if (FTableManager != nullptr) FTableManager->Close(false, true, true);
  });
  FTableManager = nullptr;
  FReset = true;
  FResetting = false;
  if (First) std::rethrow_exception(First);
}

}  // namespace orv
