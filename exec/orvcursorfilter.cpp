// The filter layers of a local cursor: user and query filters, the ranges
// they bound index navigation with, and the combined filter bitmap.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>

#include "base/orvassert.h"
#include "base/orvfunccode.h"
#include "base/orvmemocast.h"
#include "catalog/orvindexes.h"
#include "core/orvsessionmgr.h"
#include "core/orvtypefunc.h"
#include "exec/orvfilterexpr.h"
#include "exec/orvfilternav.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "sql/orvexprtoken.h"
#include "storage/orvindexnav.h"
#include "storage/orvrowsfile.h"

namespace orv {

int32_t TORVLocalCursor::NewFilterLayer() { return NewFilterLayer(nullptr); }

namespace {

// Kept's filter started again on Cursor, or a new one when there is none.
template <typename TFilter>
std::unique_ptr<TFilter> RangeFilterFor(TORVLocalCursor* Cursor, std::unique_ptr<TFilter>& Kept) {
  if (Kept == nullptr) return std::make_unique<TFilter>(Cursor);
  Kept->Restart(Cursor);
  return std::move(Kept);
}

// Preparing a condition gives each node a value object where it has none
// and prepares the routines and queries it calls. A kept plan's root
// compares columns with its right side (PlanHoldsForAnyKey): when that side
// is one constant, or one parameter that holds its value object from the
// run before, preparing it again adds nothing.
bool PreparedAlready(const TORVExprToken* Root) {
  const TORVExprToken* Value = Root->GetRightToken();
  if (Value == nullptr || Value->GetLeftToken() != nullptr || Value->GetRightToken() != nullptr ||
      Value->GetNumArguments() != 0)
    return false;
  return Value->FTokenType == ttCONST || (Value->FTokenType == ttDYNPARAMREF && Value->FValue != nullptr);
}

// Unlinking a shared condition's columns (DropFromList) rewrites a tree
// that another filter of the same tokens may have linked: such a filter's
// set-up record holds only while this count stays.
std::atomic<uint64_t> SharedTreeUnlinks{0};

}  // namespace

int32_t TORVLocalCursor::NewFilterLayer(TORVLocalCursorKit* Kit) {
  // An empty kit only when none is given: a restart hands one in at every
  // run.
  if (Kit == nullptr) {
    TORVLocalCursorKit NoKit;
    return NewFilterLayer(&NoKit);
  }
  TORVLocalCursorKit& From = *Kit;
  TORVFilterLayer Layer;
  // Lists come emptied: a reset or a park gave them up (GiveFilterLists).
  const bool ListsFit = From.FQueryFilters != nullptr && From.FUserFilters != nullptr &&
                       From.FQueryFilters->GetCount() == 0 && From.FUserFilters->GetCount() == 0;
  if (ListsFit) {
    From.FQueryFilters->MoveToCursor(this);
    From.FUserFilters->MoveToCursor(this);
  }
  Layer.FQueryFilters = ListsFit ? std::move(From.FQueryFilters) : std::make_unique<TORVLocalFilters>(this);
  Layer.FUserFilters = ListsFit ? std::move(From.FUserFilters) : std::make_unique<TORVLocalFilters>(this);
  Layer.FActiveIndex = GetActiveIndex();
  Layer.FRangeFilter = static_cast<TORVRangeFilter*>(
      Layer.FUserFilters->Add(RangeFilterFor(this, From.FRangeFilter), true));
  Layer.FBoundRangeFilter = RangeFilterFor(this, From.FBoundRangeFilter);
  Layer.FExprRangeFilter = RangeFilterFor(this, From.FExprRangeFilter);
  Layer.FSeqRangeFilter = RangeFilterFor(this, From.FSeqRangeFilter);
  FFilterLayers.push_back(std::move(Layer));
  FFilterLayer = static_cast<int32_t>(FFilterLayers.size());
  return FFilterLayer;
}

void TORVLocalCursor::RestartKeptLayer() {
  TORVFilterLayer& Layer = FFilterLayers.front();
  // NewFilterLayer's steps on the lists and filters the layer kept: the
  // range filter and the kept query filter hold the first handles.
  Layer.FUserFilters->SetLastHandle(1);
  Layer.FQueryFilters->SetLastHandle(1);
  Layer.FActiveIndex = GetActiveIndex();
  Layer.FRangeFilter->Restart(this);
  Layer.FBoundRangeFilter->Restart(this);
  Layer.FExprRangeFilter->Restart(this);
  Layer.FSeqRangeFilter->Restart(this);
  Layer.FSeqRange = false;
  FFilterLayer = 1;
}

void TORVLocalCursor::GiveFilterLists(TORVLocalCursorKit& Kit) {
  FKeptQueryFilter = nullptr;
  TORVFilterLayer& First = FFilterLayers.front();
  std::unique_ptr<TORVLocalFilter> Range = First.FUserFilters->Extract(First.FRangeFilter);
  First.FRangeFilter = nullptr;
  // The filters go in the order DeleteAllFilters frees them; the emptied
  // lists hand out handles from the start again, as new ones do.
  First.FUserFilters->DeleteAll();
  First.FUserFilters->SetLastHandle(0);
  First.FQueryFilters->DeleteAll();
  First.FQueryFilters->SetLastHandle(0);
  Kit.FUserFilters = std::move(First.FUserFilters);
  Kit.FQueryFilters = std::move(First.FQueryFilters);
  if (Range != nullptr && typeid(*Range) == typeid(TORVRangeFilter))
    Kit.FRangeFilter.reset(static_cast<TORVRangeFilter*>(Range.release()));
}

void TORVLocalCursor::GiveFilterIndexNavigators(TORVLocalCursorKit& Kit) {
  Kit.FFilterIndexNavigators = std::move(FSpareFilterIndexNavigators);
  FSpareFilterIndexNavigators.clear();
  for (TORVFilterLayer& Layer : FFilterLayers)
    for (TORVLocalFilters* List : {Layer.FQueryFilters.get(), Layer.FUserFilters.get()})
      for (int32_t Position = 0; List != nullptr && Position < List->GetCount(); ++Position)
        List->GetFilter(Position)->GiveIndexNavigators(Kit.FFilterIndexNavigators);
}

std::unique_ptr<TORVFilterIndexNavigator> TORVLocalCursor::TakeSpareFilterIndexNavigator(TORVLocalFilter* Filter,
                                                                                         int32_t IndexNumber) {
  if (IndexNumber < 0 || static_cast<size_t>(IndexNumber) >= FSpareFilterIndexNavigators.size()) return nullptr;
  std::unique_ptr<TORVFilterIndexNavigator> Navigator =
      std::move(FSpareFilterIndexNavigators[static_cast<size_t>(IndexNumber)]);
  // The kit fits only while the table's files, and so its index objects,
  // stayed: a navigator of other files is freed, never used.
  if (Navigator == nullptr || Navigator->GetIndexManager() != FTableManager->IndexManager() ||
      Navigator->GetIndexNumber() != IndexNumber)
    return nullptr;
  Navigator->MoveToFilter(Filter);
  return Navigator;
}

void TORVLocalCursor::DeleteAllFilters() {
  FKeptQueryFilter = nullptr;
  while (!FFilterLayers.empty()) {
    TORVFilterLayer& Layer = FFilterLayers.back();
    Layer.FSeqRangeFilter.reset();
    Layer.FExprRangeFilter.reset();
    Layer.FBoundRangeFilter.reset();
    Layer.FRangeFilter = nullptr;
    Layer.FUserFilters.reset();
    Layer.FQueryFilters.reset();
    FFilterLayers.pop_back();
  }
  FFilterLayer = 0;
  ForgetFilterLeaf();
  FFilterBitmap.ClearBits();
  FActiveFilters = false;
}

// ------------------------------------------------------------ user filters

void TORVLocalCursor::FinishFilterChange() {
  BuildFilter();
  RepositionActiveRow();
}

int32_t TORVLocalCursor::CreateFilter(const TORVString& FilterExpression, bool CaseInsensitiveMatch,
                                      bool NoPartialMatch, bool OptimizationCosts) {
  return RunFilterOperation(fcCreateFilter, [&] {
    auto Filter = std::make_unique<TORVExprFilter>(this);
    Filter->CreateExpression();
    TORVFilterExpr& Expr = *Filter->GetExpr();
    Expr.SetExpression(FilterExpression);
    Expr.Compile();
    Expr.FCostOptimization = OptimizationCosts;
    // A user filter never gives up an index for being unselective.
    Expr.FNoIndexThreshhold = 2.0;
    Expr.Normalize(CaseInsensitiveMatch, NoPartialMatch);
    Filter->Prepare(TopLayer().FActiveIndex);
    Filter->Optimize();
    return TopLayer().FUserFilters->Add(std::move(Filter), true)->GetHandle();
  });
}

void TORVLocalCursor::ActivateFilter(int32_t FilterHandle) {
  RunFilterOperation(fcActivateFilter, [&] {
    InternalRefresh(false);
    TORVFilterLayer& Layer = TopLayer();
    TORVLocalFilter* Filter = Layer.FUserFilters->Validate(FilterHandle);
    Filter->SetActive(true);
    FActiveFilters = true;
    TORVSessionManager& Session = FTableManager->GetSessionManager();
    {
      TORVProgressScope Progress(Session);
      UpdateFilterBitmapSize();
      const int32_t BitCount = FFilterBitmap.GetBitCount();
      Layer.FUserFilters->Evaluate(Filter, BitCount, Layer.FActiveIndex, false, false);
      if (Filter->GetDependencies())
        Layer.FUserFilters->EvaluateFrom(Filter->GetPosition() + 1, BitCount, Layer.FActiveIndex, true, false);
    }
    FUserFilterExecutionTime = Session.GetTotalProgressTime() / 1000.0;
    FinishFilterChange();
  });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::DeactivateInList(TORVLocalFilters& List, int32_t FilterHandle) {
  InternalRefresh(false);
  TORVLocalFilter* Filter = List.Validate(FilterHandle);
  if (Filter->GetActive()) {
    Filter->SetActive(false);
    CheckForActiveFilters();
    if (Filter->GetDependencies())
      List.EvaluateFrom(Filter->GetPosition() + 1, FFilterBitmap.GetBitCount(), TopLayer().FActiveIndex, true, false);
  }
  FinishFilterChange();
}

void TORVLocalCursor::DeactivateFilter(int32_t FilterHandle) {
  RunFilterOperation(fcDeactivateFilter, [&] { DeactivateInList(*TopLayer().FUserFilters, FilterHandle); });
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::DropFromList(TORVLocalFilters& List, int32_t FilterHandle, bool Unlink) {
  InternalRefresh(false);
  TORVLocalFilter* Filter = List.Validate(FilterHandle);
  const bool Dependants = Filter->GetDependencies();
  const int32_t Position = Filter->GetPosition();
  if (auto* Query = dynamic_cast<TORVExprFilter*>(Filter); Unlink && Query != nullptr)
    if (auto* Expr = dynamic_cast<TORVQueryFilterExpr*>(Query->GetExpr()); Expr != nullptr && !Expr->FCopyTokens) {
      SharedTreeUnlinks.fetch_add(1, std::memory_order_relaxed);
      Expr->SetupLinkedColumns(nullptr);
    }
  List.Delete(Filter);
  CheckForActiveFilters();
  UpdateFilterBitmapSize();
  // The filter that moved into the dropped one's place starts the
  // evaluation again.
  if (Dependants)
    List.EvaluateFrom(Position, FFilterBitmap.GetBitCount(), TopLayer().FActiveIndex, true, false);
  FinishFilterChange();
}

void TORVLocalCursor::DropFilter(int32_t FilterHandle) {
  RunFilterOperation(fcDropFilter, [&] { DropFromList(*TopLayer().FUserFilters, FilterHandle, false); });
  ValidateFilteredPosition(0);
}

// ----------------------------------------------------------- query filters

TORVQueryFilter* TORVLocalCursor::CreateQueryFilter(TORVExprToken* Tokens, bool CaseInsensitiveMatch,
                                                    bool NoPartialMatch, bool OptimizationCosts,
                                                    double NoIndexThreshhold, bool /*Unused*/,
                                                    TORVExprToken* LinkToken, bool OptimizationOrder,
                                                    bool CountsUnread) {
  auto Filter = std::make_unique<TORVQueryFilter>(this);
  Filter->CreateExpression();
  auto& Expr = static_cast<TORVQueryFilterExpr&>(*Filter->GetExpr());
  Expr.SetQueryTokens(Tokens);
  Expr.FCostOptimization = OptimizationCosts;
  Expr.FNoIndexThreshhold = NoIndexThreshhold;
  Expr.FCountsUnread = CountsUnread;
  return SetupQueryFilter(std::move(Filter), CaseInsensitiveMatch, NoPartialMatch, LinkToken, OptimizationOrder);
}

TORVQueryFilter* TORVLocalCursor::AdoptQueryFilter(std::unique_ptr<TORVQueryFilter> Filter,
                                                   bool CaseInsensitiveMatch, bool NoPartialMatch,
                                                   TORVExprToken* LinkToken, bool OptimizationOrder) {
  Filter->Attach(this);
  return SetupQueryFilter(std::move(Filter), CaseInsensitiveMatch, NoPartialMatch, LinkToken, OptimizationOrder);
}

TORVQueryFilter* TORVLocalCursor::SetupKeptQueryFilter(TORVExprToken* Tokens, bool CountsUnread,
                                                       bool CaseInsensitiveMatch, bool NoPartialMatch,
                                                       TORVExprToken* LinkToken) {
  TORVQueryFilter* Kept = std::exchange(FKeptQueryFilter, nullptr);
  if (Kept == nullptr) return nullptr;
  TORVLocalFilters& Filters = *FFilterLayers.front().FQueryFilters;
  ORV_ASSERT(Filters.GetCount() == 1 && Filters.GetFilter(0) == Kept);
  auto& Expr = static_cast<TORVQueryFilterExpr&>(*Kept->GetExpr());
  try {
    if (Expr.FTokens == Tokens && Expr.FCountsUnread == CountsUnread) {
      PrepareQueryFilter(*Kept, CaseInsensitiveMatch, NoPartialMatch, LinkToken);
      return Kept;
    }
  } catch (...) {
    // Set up as far as it got, the filter names no condition: it goes.
    Filters.DeleteAll();
    Filters.SetLastHandle(0);
    throw;
  }
  Filters.DeleteAll();
  Filters.SetLastHandle(0);
  return nullptr;
}

std::unique_ptr<TORVQueryFilter> TORVLocalCursor::TakeKeptQueryFilter() {
  TORVQueryFilter* Kept = std::exchange(FKeptQueryFilter, nullptr);
  if (Kept == nullptr) return nullptr;
  std::unique_ptr<TORVLocalFilter> Taken = FFilterLayers.front().FQueryFilters->Extract(Kept);
  if (Taken == nullptr) return nullptr;
  Taken->Detach();
  return std::unique_ptr<TORVQueryFilter>(static_cast<TORVQueryFilter*>(Taken.release()));
}

TORVQueryFilter* TORVLocalCursor::SetupQueryFilter(std::unique_ptr<TORVQueryFilter> Filter,
                                                   bool CaseInsensitiveMatch, bool NoPartialMatch,
                                                   TORVExprToken* LinkToken, bool OptimizationOrder) {
  PrepareQueryFilter(*Filter, CaseInsensitiveMatch, NoPartialMatch, LinkToken);
  return static_cast<TORVQueryFilter*>(TopLayer().FQueryFilters->Add(std::move(Filter), OptimizationOrder));
}

void TORVLocalCursor::PrepareQueryFilter(TORVQueryFilter& Filter, bool CaseInsensitiveMatch, bool NoPartialMatch,
                                         TORVExprToken* LinkToken) {
  auto& Expr = static_cast<TORVQueryFilterExpr&>(*Filter.GetExpr());
  TORVExprToken* Tokens = Expr.FTokens;
  TORVQueryFilterExpr::TSetupRecord Setup{Tokens, LinkToken, CaseInsensitiveMatch, NoPartialMatch,
                                          SharedTreeUnlinks.load(std::memory_order_relaxed)};
  // Only a filter kept from an earlier cursor of this table's same files
  // (AdoptQueryFilter) can hold a plan already; linking and normalising
  // its tree again with the same settings would change nothing.
  const bool TreeAsLeft = Tokens != nullptr && Expr.PlanHoldsForAnyKey() && Expr.FLastSetup == Setup;
  Expr.FLastSetup = TORVQueryFilterExpr::TSetupRecord();
  if (!TreeAsLeft) {
    if (LinkToken != nullptr) Expr.SetupLinkedColumns(LinkToken);
    // Normalising may free the condition's root (a NOT folded into its
    // operand): the query's slot that held it takes the new root, so that
    // the query never reads the freed token.
    TORVExprToken* Parent = Tokens->FUpperToken;
    int32_t Slot = -1;
    if (Parent != nullptr)
      for (int32_t Index = 0; Index < Parent->GetNumArguments() && Slot < 0; ++Index)
        if (Parent->GetArgument(Index) == Tokens) Slot = Index;
    Expr.Normalize(CaseInsensitiveMatch, NoPartialMatch);
    if (Slot >= 0 && Expr.FTokens != Tokens) Parent->SetArgument(Slot, Expr.FTokens);
  }
  const bool KeptPlan = Expr.PlanHoldsForAnyKey();
  if (!KeptPlan || !PreparedAlready(Expr.FTokens)) Filter.Prepare(TopLayer().FActiveIndex);
  if (!KeptPlan) Filter.Optimize();
  Setup.Root = Expr.FTokens;
  Expr.FLastSetup = Setup;
}

std::unique_ptr<TORVQueryFilter> TORVLocalCursor::TakeQueryFilter(const TORVBaseObject* Filter) {
  if (FReset || FFilterLayers.empty()) return nullptr;
  const int32_t Layer = QueryFilterLayer(Filter);
  std::unique_ptr<TORVLocalFilter> Taken = GetLayer(Layer).FQueryFilters->Extract(Filter);
  if (Taken == nullptr) return nullptr;
  CheckForActiveFilters();
  if (MemoCast<TORVQueryFilter>(Taken.get()) == nullptr) return nullptr;
  Taken->Detach();
  return std::unique_ptr<TORVQueryFilter>(static_cast<TORVQueryFilter*>(Taken.release()));
}

void TORVLocalCursor::DropQueryFilter(int32_t FilterHandle) { DropQueryFilter(FilterHandle, GetFilterLayerCount() - 1); }

void TORVLocalCursor::DropQueryFilter(int32_t FilterHandle, int32_t Layer) {
  RunOperation(fcDropFilter, [&] { DropFromList(*GetLayer(Layer).FQueryFilters, FilterHandle, true); });
  ValidateFilteredPosition(0);
}

int32_t TORVLocalCursor::QueryFilterLayer(const TORVBaseObject* Filter) {
  for (int32_t Layer = GetFilterLayerCount() - 1; Layer > 0; --Layer) {
    TORVLocalFilters& Filters = *GetLayer(Layer).FQueryFilters;
    for (int32_t Position = 0; Position < Filters.GetCount(); ++Position)
      if (static_cast<const TORVBaseObject*>(Filters.GetFilter(Position)) == Filter) return Layer;
  }
  return 0;
}

bool TORVLocalCursor::ActivateQueryFilter(int32_t FilterHandle, bool WantProgress) {
  return ActivateQueryFilter(FilterHandle, WantProgress, GetFilterLayerCount() - 1);
}

bool TORVLocalCursor::ActivateQueryFilter(int32_t FilterHandle, bool WantProgress, int32_t LayerIndex) {
  const bool Result = RunOperation(fcActivateFilter, [&] {
    InternalRefresh(false);
    TORVFilterLayer& Layer = GetLayer(LayerIndex);
    TORVLocalFilter* Filter = Layer.FQueryFilters->Validate(FilterHandle);
    Filter->SetActive(true);
    FActiveFilters = true;
    UpdateFilterBitmapSize();
    const int32_t BitCount = FFilterBitmap.GetBitCount();
    bool Done = Layer.FQueryFilters->Evaluate(Filter, BitCount, Layer.FActiveIndex, false, WantProgress);
    if (Done && Filter->GetDependencies())
      Done = Layer.FQueryFilters->EvaluateFrom(Filter->GetPosition() + 1, BitCount, Layer.FActiveIndex, true,
                                               WantProgress);
    FinishFilterChange();
    return Done;
  });
  ValidateFilteredPosition(0);
  return Result;
}

void TORVLocalCursor::DeactivateQueryFilter(int32_t FilterHandle) {
  RunOperation(fcDeactivateFilter, [&] { DeactivateInList(*TopLayer().FQueryFilters, FilterHandle); });
  ValidateFilteredPosition(0);
}

int32_t TORVLocalCursor::SeekQueryFilterRow(TORVExprFilter& Filter, TORVCursorRow* ReadInto) {
  if (Filter.GetActive() || GetOnFilterRow() || GetActiveIndex() >= 0 || !Filter.UniqueEquality()) return -1;
  const int32_t Result = RunOperation(fcActivateFilter, [&] {
    InternalRefresh(false);
    for (;;) {
      const int32_t Row = Filter.UniqueEqualRow();
      if (Row < 0) return -1;
      bool FoundChanges = false;
      const bool Found = FRowsetNavigator->StandOnRow(Row > 0 && RowValid(Row) ? Row : 0, FoundChanges);
      if (!FoundChanges) {
        // With no row event the position checks that follow move nothing,
        // so the row read here is the one a read after them would give.
        if (ReadInto != nullptr) InternalGetCurrentRow(*ReadInto);
        return Found ? 1 : 0;
      }
      InternalRefresh(false);
    }
  });
  if (Result >= 0) ValidateFilteredPosition(NavigateForward);
  return Result;
}

// ------------------------------------------------------ the filter bitmap

void TORVLocalCursor::UpdateFilterBitmapSize() { FFilterBitmap.SetBitCount(FTableManager->GetPhysicalRowCount()); }

void TORVLocalCursor::CheckForActiveFilters() {
  FActiveFilters = std::any_of(FFilterLayers.rbegin(), FFilterLayers.rend(), [](const TORVFilterLayer& Layer) {
    return Layer.FQueryFilters->GetActive() || Layer.FUserFilters->GetActive() || Layer.FSeqRange;
  });
}

void TORVLocalCursor::DeactivateExtendedFilters() {
  // Every filter build starts here, and mostly finds the three off and
  // empty since the last one: those are left as they are, sparing the
  // switch and the emptying of an empty set.
  auto SwitchOff = [](TORVRangeFilter& Filter) {
    if (Filter.GetActive() || Filter.GetAssigned() || !Filter.GetBitmap().GetRootNode().Empty())
      Filter.SetActive(false);
  };
  for (TORVFilterLayer& Layer : FFilterLayers) {
    SwitchOff(*Layer.FExprRangeFilter);
    SwitchOff(*Layer.FSeqRangeFilter);
    SwitchOff(*Layer.FBoundRangeFilter);
  }
}

void TORVLocalCursor::EvaluateAllFilters(bool Force) {
  UpdateFilterBitmapSize();
  if (!FActiveFilters) return;
  const int32_t BitCount = FFilterBitmap.GetBitCount();
  for (TORVFilterLayer& Layer : FFilterLayers) {
    Layer.FQueryFilters->EvaluateFrom(0, BitCount, Layer.FActiveIndex, Force, false);
    Layer.FUserFilters->EvaluateFrom(0, BitCount, Layer.FActiveIndex, Force, false);
  }
}

void TORVLocalCursor::BuildFilter() {
  DeactivateExtendedFilters();
  CheckForActiveFilters();
  if (!FActiveFilters) {
    // Only a static cursor's marks count without an active filter.
    if (!FStatic) FFilterRowCount = 0;
    FWalkedRows.IndexNumber = -1;
    FProbedRow.IndexNumber = -1;
    return;
  }
  const int32_t BitCount = FFilterBitmap.GetBitCount();
  FFilterRowCount = BitCount;
  bool FoundActive = false;
  // The members of the filter bitmap as last counted, while no step since
  // changed them; -1 when they must be counted again.
  int32_t Counted = -1;
  for (size_t Index = 0; Index < FFilterLayers.size(); ++Index) {
    TORVFilterLayer& Layer = FFilterLayers[Index];
    TORVRangeFilter& Bound = *Layer.FBoundRangeFilter;
    TORVExprRangeFilter& ExprRange = *Layer.FExprRangeFilter;
    TORVSeqRangeFilter& SeqRange = *Layer.FSeqRangeFilter;
    bool FoundRange = false;
    bool FoundExpr = false;
    ForgetFilterLeaf();
    // The bound is only the expression range over the filter's single row,
    // whose rows are the filter bitmap's: AND-ing them back changes
    // nothing, so its bitmap is neither made nor read.
    bool BoundIsFilterCopy = false;
    // The bound's bitmap was copied whole from the expression range's, a
    // copy of the filter bitmap that its scan left as it was: AND-ing it
    // back changes nothing either.
    bool BoundHoldsFilter = false;
    // The bound takes, as its first assignment of this build, both ends of
    // the single row's range, which hold one key: its range check reads
    // that key once for both (GetEndsEqual), told once the bound is
    // switched on.
    bool BoundOneKey = false;
    Counted = -1;
    Layer.FQueryFilters->Build(FFilterBitmap, &Bound, FoundActive, FoundRange, FoundExpr);
    if (!Layer.FSeqRange) Layer.FUserFilters->Build(FFilterBitmap, &Bound, FoundActive, FoundRange, FoundExpr);
    FFilterBitmap.SetBitCount(BitCount);
    if (FoundActive) {
      // Fewer than 2 rows in 100 pass: index navigation is bounded by the
      // keys of those rows. The share is computed in 64 bits, since
      // 100 times the set bits overflows 32 bits past 21 million rows.
      // The bits are counted once, for the share and the single row alike.
      // A set of one row, a point lookup's, names that row as it is
      // counted.
      const bool Narrowable = FoundExpr && Layer.FActiveIndex >= 0 && FFilterRowCount > 0;
      const int32_t Sole = Narrowable ? FFilterBitmap.SoleMember() : 0;
      const int32_t SetBits = Sole >= 0 ? (Sole > 0 ? 1 : 0) : FFilterBitmap.TotalBitsSet();
      if (Narrowable) Counted = SetBits;
      if (Narrowable && 100 * static_cast<int64_t>(SetBits) / FFilterRowCount <= 1) {
        const int32_t Member = Sole;
        bool EndsEqual = false;
        const bool SingleRow =
            SetBits == 1 && SingleRowExprRange(ExprRange, Layer.FActiveIndex, Member, EndsEqual);
        BoundIsFilterCopy = SingleRow && !FoundRange && Member <= BitCount;
        const bool BoundFresh = !Bound.GetAssigned();
        BoundOneKey = SingleRow && EndsEqual && BoundFresh && !FoundRange && !Layer.FSeqRange;
        // The range's bitmap only restricts the filter bitmap below and
        // starts the scan of a wider range: made only where it is read.
        // A bound that takes it fresh, with no sequence range to AND into
        // the bound after, reads it only where it differs from the filter
        // bitmap (the AND below is skipped otherwise): it is made from the
        // filter bitmap after the scan, and only then.
        const bool MadeWhereRead = BoundFresh && !Layer.FSeqRange;
        if ((!BoundIsFilterCopy && !MadeWhereRead) || Layer.FSeqRange) ExprRange.GetBitmap().Assign(FFilterBitmap);
        // A scan clears the bits of deleted rows and leaves every live
        // row's: as many live rows as bits means none went.
        bool RangeKeepsFilter = true;
        // Keys that the single row or the walk wrote in this build only
        // carry them to the bound; a scan that meets no live row leaves
        // the keys of the build before, so those are copied.
        bool KeysWritten = true;
        if (!SingleRow && !WalkedExprRange(ExprRange, Layer.FActiveIndex, SetBits) &&
            !EndsWalkedExprRange(ExprRange, Layer.FActiveIndex, SetBits)) {
          KeysWritten = false;
          if (MadeWhereRead) {
            FDroppedRangeRows.clear();
            ExprRange.UpdateOver(FFilterBitmap, Layer.FActiveIndex, true, FDroppedRangeRows);
            RangeKeepsFilter = ExprRange.GetLiveRows() == SetBits;
            if (!RangeKeepsFilter) {
              ExprRange.GetBitmap().Assign(FFilterBitmap);
              for (const int32_t Number : FDroppedRangeRows) ExprRange.GetBitmap().ClearBit(Number, false);
            }
          } else {
            ExprRange.Update(0, Layer.FActiveIndex, false, true);
            RangeKeepsFilter = ExprRange.GetLiveRows() == SetBits;
          }
        }
        ExprRange.SetActive(true);
        if (KeysWritten)
          Bound.AssignTakingKeys(ExprRange);
        else
          Bound.Assign(&ExprRange);
        BoundHoldsFilter = BoundIsFilterCopy || (RangeKeepsFilter && BoundFresh && Bound.GetAssigned());
      }
    } else {
      FoundActive = true;
      ForgetFilterLeaf();
      if (Index == 0) FFilterBitmap.SetBits();
      Counted = -1;
    }
    if (Layer.FSeqRange) {
      SeqRange.GetBitmap().SetBitCount(BitCount);
      SeqRange.Update(0, Layer.FActiveIndex, false, true);
      SeqRange.SetActive(true);
      Bound.Assign(&SeqRange);
    }
    if (FoundRange || ExprRange.GetActive() || SeqRange.GetActive()) {
      Bound.SetActive(true);
      Bound.SetEndsEqual(BoundOneKey);
      ForgetFilterLeaf();
      if (FoundExpr || Index != 0) {
        if (!BoundHoldsFilter || Layer.FSeqRange) {
          FFilterBitmap.AndBits(Bound.GetBitmap());
          Counted = -1;
        }
      } else {
        FFilterBitmap.Assign(Bound.GetBitmap());
        Counted = -1;
      }
      FFilterBitmap.SetBitCount(BitCount);
      if (SeqRange.GetActive()) {
        Layer.FUserFilters->Build(FFilterBitmap, &Bound, FoundActive, FoundRange, FoundExpr);
        Counted = -1;
      }
    }
  }
  FFilterBitmap.SetBitCount(BitCount);
  FFilterRowCount = Counted >= 0 ? Counted : FFilterBitmap.TotalBitsSet();
  // A walk's rows describe the bitmap of this build only: a later build
  // in the same operation may follow the cursor's own write. So may a
  // probe's row.
  FWalkedRows.IndexNumber = -1;
  FProbedRow.IndexNumber = -1;
}

bool TORVLocalCursor::SingleRowExprRange(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t Number,
                                         bool& EndsEqual) {
  TORVRowsetManager* Rowsets = FTableManager->RowsetManager();
  if (Number > Rowsets->GetLastNumber()) return false;
  // The row's keys are written over every value of both ends when they
  // show as many; ends that a row cannot give keys to (deleted, or keys
  // that show fewer) are left as a preparation leaves them.
  bool Kept = Range.PrepareToOverwrite(IndexNumber);
  if (!Range.GetPrepared()) return false;
  TORVIndexKeyValues* RowKeys = GetKeyValues(IndexNumber);
  const int32_t RowKeyCount =
      RowKeys == nullptr ? 0 : std::min(RowKeys->GetCount(), RowKeys->GetOwnerIndex()->GetIndexColumns()->GetCount());
  if (Kept && (RowKeyCount < Range.GetStartKeyValues()->GetCount() ||
               RowKeyCount < Range.GetEndKeyValues()->GetCount())) {
    Range.RestartKeys();
    Kept = false;
  }
  // A deleted row leaves the keys of the last build, as the scan does.
  bool Written = false;
  EndsEqual = false;
  try {
    const bool Probed = ProbedRangeKeys(Number, IndexNumber, *Range.GetStartKeyValues(), *Range.GetEndKeyValues());
    Written = Probed || RowRangeKeys(Number, IndexNumber, Range.GetStartKeyValues(), Range.GetEndKeyValues());
    if (Written) {
      // Each end took the first values of one source and its row ID: ends
      // of one count that it covers whole hold the same key.
      const TORVKeyValues* Source = Probed ? FProbedRow.Keys.get() : GetKeyValues(IndexNumber);
      const int32_t Count = Range.GetStartKeyValues()->GetCount();
      EndsEqual = Source != nullptr && Count == Range.GetEndKeyValues()->GetCount() && Count <= Source->GetCount();
    }
  } catch (...) {
    if (Kept) Range.RestartKeys();
    throw;
  }
  if (Kept && !Written) Range.RestartKeys();
  return Written;
}

bool TORVLocalCursor::RangeKeysFromRows(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t First,
                                        int32_t Last) {
  return RowRangeKeys(First, IndexNumber, Range.GetStartKeyValues(), nullptr) &&
         RowRangeKeys(Last, IndexNumber, nullptr, Range.GetEndKeyValues());
}

bool TORVLocalCursor::RowRangeKeys(int32_t Number, int32_t IndexNumber, TORVKeyValues* Start, TORVKeyValues* End) {
  TORVRowsetManager* Rowsets = FTableManager->RowsetManager();
  TORVHeldRow Row(*Rowsets, Rowsets->GetRow(Number));
  if (Row->GetStatus() == TORVRowsetRow::StatusDeleted) return false;
  if (FRangeRowValues == nullptr)
    FRangeRowValues = std::make_unique<TORVRowsetRowValues>(Rowsets, GetCharacterSet());
  FRangeRowValues->SetRow(&*Row);
  try {
    SetKeyValues(*FRangeRowValues, IndexNumber);
    if (Start != nullptr) AssignKeyValues(*Start, IndexNumber);
    if (End != nullptr) AssignKeyValues(*End, IndexNumber);
  } catch (...) {
    FRangeRowValues->SetRow(nullptr);
    throw;
  }
  FRangeRowValues->SetRow(nullptr);
  return true;
}

TORVIndexKeyValues* TORVLocalCursor::ProbedRowKeys(int32_t IndexNumber) {
  TProbedRow& Probed = FProbedRow;
  Probed.IndexNumber = -1;
  TORVIndexKeyValues* Buffer = GetKeyValues(IndexNumber);
  if (Buffer == nullptr) return nullptr;
  TORVIndex* Index = Buffer->GetOwnerIndex();
  if (Probed.KeysIndex != IndexNumber || Probed.Keys == nullptr || Probed.Keys->GetOwnerIndex() != Index) {
    // A number's entry holds its native image, the row's own value; the
    // direction only orders the entries.
    TORVIndexColumns& Columns = *Index->GetIndexColumns();
    Probed.Readable = Index->GetIndexType() != itTextIndex;
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
      const TORVDataTypeCode Type = Columns.GetIndexColumn(Position)->GetSourceColumn()->GetDataType();
      if (Type == dtCharacter || Type == dtBytes || Type == dtLargeObject) Probed.Readable = false;
    }
    // A buffer an earlier cursor left on these index copies serves again.
    if (Probed.Keys != nullptr && Probed.Keys->GetOwnerIndex() == Index)
      Probed.Keys->Restart();
    else
      Probed.Keys = std::make_unique<TORVContainedIndexKeyValues>(GetCharacterSet(), Index);
    Probed.KeysIndex = IndexNumber;
  }
  return Probed.Readable ? Probed.Keys.get() : nullptr;
}

void TORVLocalCursor::TakeProbedRow(int32_t Number) {
  TProbedRow& Probed = FProbedRow;
  Probed.IndexNumber = Probed.KeysIndex;
  Probed.Number = Number;
  Probed.Operation = FOperationCount;
  Probed.UpdateCounter = FTableManager->GetUpdateCounter();
}

bool TORVLocalCursor::ProbedRangeKeys(int32_t Number, int32_t IndexNumber, TORVKeyValues& Start,
                                      TORVKeyValues& End) {
  const TProbedRow& Probed = FProbedRow;
  if (Probed.IndexNumber < 0 || Probed.IndexNumber != IndexNumber || Probed.Number != Number ||
      Probed.Operation != FOperationCount || Probed.UpdateCounter != FTableManager->GetUpdateCounter())
    return false;
  AssignKeyValues(Start, *Probed.Keys);
  AssignKeyValues(End, *Probed.Keys);
  ++FProbedRanges;
  return true;
}

void TORVLocalCursor::BeginWalkedRows(int32_t IndexNumber, bool Forward) {
  FWalkedRows.Rows.clear();
  TORVIndexKeyValues* Keys = IndexNumber >= 0 && IndexNumber == GetActiveIndex() ? GetKeyValues(IndexNumber) : nullptr;
  const bool Readable = Keys != nullptr && Keys->GetOwnerIndex()->GetIndexType() != itTextIndex;
  FWalkedRows.IndexNumber = Readable ? IndexNumber : -1;
  FWalkedRows.Forward = Forward;
  FWalkedRows.Operation = FOperationCount;
  FWalkedRows.UpdateCounter = FTableManager->GetUpdateCounter();
  // The range is read only for a filter that keeps fewer than 2 rows in
  // 100; a walk may take more than the filter keeps, within a margin.
  FWalkedRows.Limit = static_cast<size_t>(std::max(FTableManager->GetPhysicalRowCount(), 0)) / 50 + 64;
}

bool TORVLocalCursor::WalkedExprRange(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t SetBits) {
  TWalkedRows& Walked = FWalkedRows;
  const bool Current = Walked.IndexNumber == IndexNumber && Walked.Operation == FOperationCount &&
                       Walked.UpdateCounter == FTableManager->GetUpdateCounter();
  Walked.IndexNumber = -1;
  if (!Current || SetBits <= 0) return false;
  ForgetFilterLeaf();
  int32_t First = 0;
  int32_t Last = 0;
  int32_t Kept = 0;
  // The walk takes a row once: as many of its rows kept as the bitmap
  // holds are all the bitmap holds, and a kept row it did not take could
  // lie anywhere in the index.
  for (const int32_t Number : Walked.Rows) {
    if (!FilterBitSet(Number)) continue;
    if (First == 0) First = Number;
    Last = Number;
    ++Kept;
  }
  ForgetFilterLeaf();
  if (Kept != SetBits) return false;
  if (!Walked.Forward) std::swap(First, Last);
  Range.Prepare(IndexNumber);
  if (!Range.GetPrepared()) return false;
  if (!RangeKeysFromRows(Range, IndexNumber, First, Last)) return false;
  ++FWalkedRanges;
  return true;
}

namespace {

// A walk of one index that stands only on entries whose rows Kept holds
// (rows 1 .. Limit), passing the others a page at a time as a filtered
// cursor's steps do. Kept rows that sit deep inside the index's order
// (a filter on a column that rises with the index's) would make the walk
// pass most of the index: past PageBudget pages passed it stops where it
// stands and reports itself over budget, so that the caller scans the kept
// rows instead.
class TKeptRowsNavigator : public TORVIndexNavigator {
 public:
  TKeptRowsNavigator(TORVIndexManager* Owner, int32_t Number, const TORVSparseBitmap& Kept, int32_t Limit,
                     int32_t PageBudget)
      : TORVIndexNavigator(Owner, Number), FProbe(Kept), FLimit(Limit), FPageBudget(PageBudget) {}

  bool RowValid(int32_t RowNumber, int32_t Direction, bool& StopScan) override {
    return TORVIndexNavigator::RowValid(RowNumber, Direction, StopScan) && !RowExcluded(RowNumber);
  }
  bool RowExcluded(int32_t RowNumber) override {
    if (FOverBudget) return false;
    return RowNumber < 1 || RowNumber > FLimit || !FProbe.BitSet(RowNumber);
  }
  TORVSparseBitmapProbe* GetKeptRows(int32_t& Limit, bool& All) override {
    All = false;
    if (FOverBudget || ++FPagesPassed > FPageBudget) {
      FOverBudget = true;
      return nullptr;
    }
    Limit = FLimit;
    return &FProbe;
  }
  bool OverBudget() const { return FOverBudget; }

 private:
  TORVSparseBitmapProbe FProbe;
  int32_t FLimit;
  int32_t FPageBudget;
  int32_t FPagesPassed = 0;
  bool FOverBudget = false;
};

}  // namespace

bool TORVLocalCursor::EndsWalkedExprRange(TORVExprRangeFilter& Range, int32_t IndexNumber, int32_t SetBits) {
  if (SetBits <= 0 || IndexNumber < 0 || GetKeyValues(IndexNumber) == nullptr) return false;
  // A word index takes a row once per word, and none for a row without
  // words: its ends need not be a member's lowest and highest keys.
  if (GetKeyValues(IndexNumber)->GetOwnerIndex()->GetIndexType() == itTextIndex) return false;
  // A scan counts only live members: with a deleted row in the table a
  // member could be one, and only a scan would tell.
  TORVRowsetManager* Rowsets = FTableManager->RowsetManager();
  const int32_t LastNumber = Rowsets->GetLastNumber();
  if (Rowsets->GetRowCount() != LastNumber || FFilterBitmap.GetBitCount() > LastNumber) return false;
  Range.Prepare(IndexNumber);
  if (!Range.GetPrepared()) return false;
  // A scan reads each kept row; the walk may pass about one page for every
  // EndsWalkPageShare of them before the scan is the cheaper way.
  constexpr int32_t EndsWalkPageShare = 16;
  constexpr int32_t EndsWalkLeastPages = 4;
  TKeptRowsNavigator Walk(FTableManager->IndexManager(), IndexNumber, FFilterBitmap, FFilterBitmap.GetBitCount(),
                          std::max(EndsWalkLeastPages, SetBits / EndsWalkPageShare));
  bool FoundChanges = false;
  if (!Walk.First(FoundChanges) || FoundChanges || Walk.OverBudget()) return false;
  const int32_t First = Walk.GetRowNumber();
  if (!Walk.Last(FoundChanges) || FoundChanges || Walk.OverBudget()) return false;
  const int32_t Last = Walk.GetRowNumber();
  if (!RangeKeysFromRows(Range, IndexNumber, First, Last)) return false;
  ++FEndsWalkedRanges;
  return true;
}

void TORVLocalCursor::RefreshFilters() {
  CheckForActiveFilters();
  if (FActiveFilters) EvaluateAllFilters(true);
  BuildFilter();
}

bool TORVLocalCursor::CheckRow(TORVRowValues& RowValues) {
  return std::all_of(FFilterLayers.begin(), FFilterLayers.end(), [&](TORVFilterLayer& Layer) {
    return Layer.FQueryFilters->CheckRow(RowValues) && Layer.FUserFilters->CheckRow(RowValues);
  });
}

void TORVLocalCursor::ValidateRow(int32_t RowNumber, uint8_t Status, TORVRowValues& RowValues) {
  if (FStatic) return;
  UpdateFilterBitmapSize();
  // The filters' own sets follow the row below; the sets their tokens
  // keep for an activation with the same values do not.
  for (TORVFilterLayer& Layer : FFilterLayers) {
    Layer.FQueryFilters->ForgetTokenBitmaps();
    Layer.FUserFilters->ForgetTokenBitmaps();
  }
  if (FActiveFilters && RowNumber > 0) {
    for (TORVFilterLayer& Layer : FFilterLayers) {
      if (Status == TORVRowsetRow::StatusDeleted) {
        Layer.FQueryFilters->DeleteRow(RowNumber);
        Layer.FUserFilters->DeleteRow(RowNumber);
      } else {
        Layer.FQueryFilters->ValidateRow(RowNumber, RowValues);
        Layer.FUserFilters->ValidateRow(RowNumber, RowValues);
      }
    }
  }
  BuildFilter();
}

void TORVLocalCursor::BuildSeqRangeBitmap(TORVSparseBitmap& Bitmap, int32_t IndexNumber, int32_t StartSeqNumber,
                                          int32_t EndSeqNumber, TORVKeyValues& StartKeyValues,
                                          TORVKeyValues& EndKeyValues) {
  TORVCursorIndexNavigator* Navigator = GetIndexNavigator(IndexNumber);
  Bitmap.ClearBits();
  if (Navigator == nullptr) return;
  for (bool FoundChanges = true; FoundChanges;) {
    FoundChanges = false;
    Bitmap.ClearBits();
    Navigator->GotoSequenceNumber(StartSeqNumber, FoundChanges);
    if (FoundChanges) continue;
    if (Navigator->GetEoF() || Navigator->GetRowNumber() == 0) {
      StartKeyValues.Clear();
      EndKeyValues.Clear();
      return;
    }
    StartKeyValues.Assign(Navigator->GetKey());
    for (int32_t Sequence = StartSeqNumber; Sequence <= EndSeqNumber && !Navigator->GetEoF(); ++Sequence) {
      Bitmap.SetBit(Navigator->GetRowNumber());
      if (!Navigator->Next(FoundChanges)) break;
    }
    if (!FoundChanges) EndKeyValues.Assign(Navigator->GetKey());
  }
}

}  // namespace orv
