#include "exec/orvrowfilter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <optional>
#include <stdexcept>

#include "base/orvmemocast.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "core/orvcontainedvalue.h"
#include "core/orvwords.h"
#include "core/orvtypefunc.h"
#include "eval/orveval.h"
#include "exec/orvfilterexpr.h"
#include "exec/orvfilternav.h"
#include "exec/orvtablecursor.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtreeutil.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"

namespace orv {

bool ReadsComputedColumn(TORVLocalCursor& Cursor, const TORVExprToken* Table, TORVExprToken* Condition) {
  const TORVVirtualTable* Rows = Cursor.GetTable();
  if (Rows == nullptr || Cursor.GetControllerTable() == Rows) return false;
  const int32_t Held = Rows->GetColumns().GetCount();
  for (const TORVExprToken* Column : ColumnsOf(Condition))
    if (Column->FSourceToken == Table && Column->FPosition >= Held) return true;
  return false;
}

TORVLocalFilter::TORVLocalFilter(TORVLocalCursor* OwnerCursor) : FCursor(OwnerCursor) {}

TORVLocalFilter::~TORVLocalFilter() = default;

void TORVLocalFilter::SetActive(bool Value) {
  FActive = Value;
  if (!Value) FBitmap.ClearBits();
}

void TORVLocalFilter::Detach() {
  SetActive(false);
  FBitmap.SetBitCount(0);
  FPosition = 0;
  FDependencies = false;
  FRowsetNavigator.reset();
  for (auto& Navigator : FIndexNavigators)
    if (Navigator != nullptr) Navigator->ClearActiveRow();
  FCursor = nullptr;
}

void TORVLocalFilter::Attach(TORVLocalCursor* Cursor) { FCursor = Cursor; }

void TORVLocalFilter::CoverRow(int32_t RowNumber) {
  if (FBitmap.GetBitCount() < RowNumber) FBitmap.SetBitCount(RowNumber);
}

void TORVLocalFilter::ValidateRow(int32_t RowNumber, TORVRowValues& RowValues) {
  CoverRow(RowNumber);
  if (CheckRow(RowValues))
    FBitmap.SetBit(RowNumber);
  else
    FBitmap.ClearBit(RowNumber, false);
}

void TORVLocalFilter::UpdateRow(int32_t RowNumber, TORVRowValues& /*RowValues*/) {
  CoverRow(RowNumber);
  FBitmap.SetBit(RowNumber);
}

void TORVLocalFilter::DeleteRow(int32_t RowNumber) {
  CoverRow(RowNumber);
  FBitmap.ClearBit(RowNumber, false);
}

bool TORVLocalFilter::EvaluateRowToken(TORVExprToken* Token, TORVRowValues& RowValues) {
  TORVContainedValue Value(FCursor->GetCharacterSet());
  Value.SetDataType(dtBoolean);
  FCursor->Evaluate(Token, RowValues, Value);
  return !Value.GetNull() && Value.GetAsBoolean();
}

TORVFilterRowsetNavigator* TORVLocalFilter::GetRowsetNavigator() {
  if (FRowsetNavigator == nullptr) FRowsetNavigator = std::make_unique<TORVFilterRowsetNavigator>(this);
  return FRowsetNavigator.get();
}

void TORVLocalFilter::GiveIndexNavigators(std::vector<std::unique_ptr<TORVFilterIndexNavigator>>& Spares) {
  if (Spares.size() < FIndexNavigators.size()) Spares.resize(FIndexNavigators.size());
  for (size_t Number = 0; Number < FIndexNavigators.size(); ++Number) {
    std::unique_ptr<TORVFilterIndexNavigator>& Navigator = FIndexNavigators[Number];
    if (Navigator == nullptr || Spares[Number] != nullptr) continue;
    // The pages go back while the index's files are open.
    Navigator->Restart();
    Spares[Number] = std::move(Navigator);
  }
}

void TORVLocalFilter::LeaveIndexNavigators(std::vector<std::unique_ptr<TORVFilterIndexNavigator>>& Spares) {
  GiveIndexNavigators(Spares);
  FIndexNavigators.clear();
}

TORVFilterIndexNavigator* TORVLocalFilter::GetIndexNavigator(int32_t IndexNumber) {
  const int32_t Count = FCursor->GetTableManager()->GetIndexes().GetCount();
  if (IndexNumber < 0 || IndexNumber >= Count) return nullptr;
  if (static_cast<int32_t>(FIndexNavigators.size()) < Count) FIndexNavigators.resize(static_cast<size_t>(Count));
  auto& Navigator = FIndexNavigators[static_cast<size_t>(IndexNumber)];
  if (Navigator == nullptr) {
    Navigator = FCursor->TakeSpareFilterIndexNavigator(this, IndexNumber);
    if (Navigator == nullptr) Navigator = std::make_unique<TORVFilterIndexNavigator>(this, IndexNumber);
  }
  Navigator->GetIndexManager()->SetIndexNumber(IndexNumber);
  return Navigator.get();
}

// ====================================================================== lists

namespace {

bool IsMinMax(const TORVExprToken* Token) {
  return Token->FTokenType == ttFUNCREF && (Token->FTokenOperator == toMIN || Token->FTokenOperator == toMAX);
}

bool IsTextSearch(TORVTokenOperator Operator) {
  return Operator == toCONTAINS || Operator == toCONTAINSANY || Operator == toNOTCONTAINS ||
         Operator == toNOTCONTAINSANY;
}

// Calls Visit for Token and every node below it. Each activation of a
// filter walks its condition a few times, and a condition is mostly a
// handful of nodes: the pending nodes fit in place until a wide or deep
// tree spills them to the heap.
template <typename TVisit>
void VisitTree(TORVExprToken* Token, TVisit Visit) {
  constexpr size_t InPlace = 32;
  TORVExprToken* Near[InPlace];
  size_t NearCount = 0;
  std::vector<TORVExprToken*> Far;
  auto Push = [&](TORVExprToken* Node) {
    if (Node == nullptr) return;
    if (NearCount < InPlace)
      Near[NearCount++] = Node;
    else
      Far.push_back(Node);
  };
  Push(Token);
  while (NearCount > 0 || !Far.empty()) {
    TORVExprToken* Node = nullptr;
    if (!Far.empty()) {
      Node = Far.back();
      Far.pop_back();
    } else {
      Node = Near[--NearCount];
    }
    Visit(Node);
    Push(Node->GetLeftToken());
    Push(Node->GetRightToken());
    for (int32_t I = 0; I < Node->GetNumArguments(); ++I) Push(Node->GetArgument(I));
  }
}

bool HasColumns(TORVExprToken* Token) {
  // Most leaves compare a column with a value: the operands answer without
  // a walk.
  for (const TORVExprToken* Operand : {Token->GetLeftToken(), Token->GetRightToken()})
    if (Operand != nullptr && Operand->FTokenType == ttCOLUMNREF) return true;
  bool Found = false;
  VisitTree(Token, [&](TORVExprToken* Node) { Found = Found || Node->FTokenType == ttCOLUMNREF; });
  return Found;
}

// The values that a token's bitmap depends on besides the table's rows.
bool DrivesBitmaps(const TORVExprToken* Token) {
  return Token->FTokenType == ttDYNPARAMREF || Token->FTokenType == ttLINKEDCOLUMNREF ||
         Token->FTokenType == ttPARAMREF || Token->FTokenType == ttVARIABLEREF;
}

bool SameValue(TORVValue& A, TORVValue& B) {
  if (A.GetNull() || B.GetNull()) return A.GetNull() == B.GetNull();
  return A.Compare(B, 0, false, 0) == 0;
}

TORVExprToken* ColumnOf(TORVExprToken* Token) {
  if (Token->FTokenType == ttBINARY) return Token->GetLeftToken();
  return Token->GetNumArguments() > 0 ? Token->GetArgument(0) : nullptr;
}

// Whether Root is a column of the table compared with a parameter or a
// constant that holds its value already, answered by a walk of an index
// the table has: its update evaluates no routine and reads no row, so it
// runs in the caller's context as it stands instead of a context of its own.
bool IndexComparisonWithValue(const TORVExprToken* Root, int32_t IndexCount) {
  if (Root->FTokenType != ttBINARY || !IsComparisonOperator(Root->FTokenOperator) || Root->FOptimizeType == otNone ||
      Root->FOptimizeNumber < 0 || Root->FOptimizeNumber >= IndexCount)
    return false;
  const TORVExprToken* Column = Root->GetLeftToken();
  const TORVExprToken* Value = Root->GetRightToken();
  return Column != nullptr && Column->FTokenType == ttCOLUMNREF && Value != nullptr && Value->FValue != nullptr &&
         (Value->FTokenType == ttDYNPARAMREF || Value->FTokenType == ttCONST);
}

}  // namespace

TORVLocalFilters::TORVLocalFilters(TORVLocalCursor* OwnerCursor) : FCursor(OwnerCursor) {}

TORVLocalFilters::~TORVLocalFilters() = default;

int32_t TORVLocalFilters::NextHandle() {
  for (;;) {
    FLastHandle = FLastHandle == INT32_MAX ? 1 : FLastHandle + 1;
    const bool InUse = std::any_of(FFilters.begin(), FFilters.end(),
                                   [this](const auto& Filter) { return Filter->GetHandle() == FLastHandle; });
    if (!InUse) return FLastHandle;
  }
}

TORVLocalFilter* TORVLocalFilters::Add(std::unique_ptr<TORVLocalFilter> Filter, bool OptimizationOrder) {
  Filter->SetHandle(NextHandle());
  const int32_t Type = Filter->GetExecutionType();
  size_t At = 0;
  for (size_t I = 0; I < FFilters.size(); ++I)
    if (FFilters[I]->GetExecutionType() <= Type) At = I + 1;
  if (OptimizationOrder)
    while (At > 0 && FFilters[At - 1]->GetExecutionType() == Type &&
           FFilters[At - 1]->GetOptimizeType() < Filter->GetOptimizeType())
      --At;
  TORVLocalFilter* Added = Filter.get();
  FFilters.insert(FFilters.begin() + static_cast<std::ptrdiff_t>(At), std::move(Filter));
  return Added;
}

void TORVLocalFilters::Delete(TORVLocalFilter* Filter) {
  auto Found = std::find_if(FFilters.begin(), FFilters.end(), [Filter](const auto& F) { return F.get() == Filter; });
  if (Found != FFilters.end()) FFilters.erase(Found);
}

std::unique_ptr<TORVLocalFilter> TORVLocalFilters::Extract(const TORVBaseObject* Filter) {
  auto Found = std::find_if(FFilters.begin(), FFilters.end(),
                            [Filter](const auto& F) { return static_cast<const TORVBaseObject*>(F.get()) == Filter; });
  if (Found == FFilters.end()) return nullptr;
  std::unique_ptr<TORVLocalFilter> Taken = std::move(*Found);
  FFilters.erase(Found);
  return Taken;
}

void TORVLocalFilters::DeleteAll() { FFilters.clear(); }

TORVLocalFilter* TORVLocalFilters::Validate(int32_t FilterHandle) {
  for (size_t I = 0; I < FFilters.size(); ++I) {
    TORVLocalFilter* Filter = FFilters[I].get();
    if (Filter->GetHandle() != FilterHandle) continue;
    Filter->SetPosition(static_cast<int32_t>(I));
    bool Dependants = false;
    for (size_t Later = I + 1; Later < FFilters.size() && !Dependants; ++Later)
      Dependants = FFilters[Later]->GetActive() && FFilters[Later]->GetOptimizeType() != otFull;
    Filter->SetDependencies(Dependants);
    return Filter;
  }
  FCursor->FilterError(u"Filter not found");
  // An override of the virtual error that returns breaks its contract.
  throw std::logic_error("the filter error returned");
}

bool TORVLocalFilters::GetActive() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& Filter) { return Filter->GetActive(); });
}

bool TORVLocalFilters::CheckRow(TORVRowValues& RowValues) {
  for (const auto& Filter : FFilters)
    if (Filter->GetActive() && !Filter->CheckRow(RowValues)) return false;
  return true;
}

void TORVLocalFilters::ValidateRow(int32_t RowNumber, TORVRowValues& RowValues) {
  for (const auto& Filter : FFilters)
    if (Filter->GetActive()) Filter->ValidateRow(RowNumber, RowValues);
}

void TORVLocalFilters::DeleteRow(int32_t RowNumber) {
  for (const auto& Filter : FFilters)
    if (Filter->GetActive()) Filter->DeleteRow(RowNumber);
}

void TORVLocalFilters::ForgetTokenBitmaps() {
  for (const auto& Filter : FFilters) Filter->ForgetTokenBitmaps();
}

void TORVLocalFilters::Setup(TORVLocalFilter* Filter, int32_t BitCount) {
  if (BitCount > 0 && Filter->GetActive()) Filter->GetBitmap().SetBitCount(BitCount);
}

bool TORVLocalFilters::Evaluate(TORVLocalFilter* Filter, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate,
                                bool WantProgress) {
  Setup(Filter, BitCount);
  if (BitCount == 0 || !Filter->GetActive()) return true;
  int32_t UpperOperator = 0;
  if (Filter->GetOptimizeType() != otFull) {
    // A scan starts from the rows the earlier filters let through.
    bool First = true;
    for (const auto& Earlier : FFilters) {
      if (Earlier.get() == Filter) break;
      if (!Earlier->GetActive()) continue;
      if (First)
        Filter->GetBitmap().Assign(Earlier->GetBitmap());
      else
        Filter->GetBitmap().AndBits(Earlier->GetBitmap());
      First = false;
    }
    Filter->GetBitmap().SetBitCount(BitCount);
    if (!First) UpperOperator = FilterUpperAND;
  }
  return Filter->Update(UpperOperator, IndexNumber, ForceUpdate, WantProgress);
}

bool TORVLocalFilters::EvaluateFrom(int32_t StartPosition, int32_t BitCount, int32_t IndexNumber, bool ForceUpdate,
                                    bool WantProgress) {
  for (int32_t I = std::max(StartPosition, 0); I < GetCount(); ++I) Setup(GetFilter(I), BitCount);
  for (int32_t I = std::max(StartPosition, 0); I < GetCount(); ++I)
    if (!Evaluate(GetFilter(I), BitCount, IndexNumber, ForceUpdate, WantProgress)) return false;
  return true;
}

void TORVLocalFilters::Build(TORVSparseBitmap& FilterBitmap, TORVRangeFilter* BoundingRangeFilter,
                             bool& FoundActive, bool& FoundRange, bool& FoundExpr) {
  for (const auto& Filter : FFilters) {
    if (!Filter->GetActive()) continue;
    if (Filter->GetExecutionType() == etRange) {
      BoundingRangeFilter->Assign(Filter.get());
      FoundRange = true;
    } else {
      FoundExpr = true;
    }
    if (!FoundActive)
      FilterBitmap.Assign(Filter->GetBitmap());
    else
      FilterBitmap.AndBits(Filter->GetBitmap());
    FoundActive = true;
  }
}

// ============================================================= expression filters

TORVExprFilter::TORVExprFilter(TORVLocalCursor* OwnerCursor) : TORVLocalFilter(OwnerCursor) {
  FExecutionType = etExpression;
}

TORVExprFilter::~TORVExprFilter() {
  // Shared tokens outlive the filter: their cached bitmaps must not.
  if (FExpr != nullptr && FExpr->FTokens != nullptr) FExpr->ResetBitmaps();
}

void TORVExprFilter::Detach() {
  TORVLocalFilter::Detach();
  // The next cursor's first update builds the token bitmaps again, as a
  // new filter's would.
  FBitmapBuilds = 0;
  FTokenBitmapsOwned = false;
  FUniqueEqualRoot = nullptr;
  FUniqueEqualIndex = -1;
}

void TORVExprFilter::CreateExpression() { FExpr = std::make_unique<TORVFilterExpr>(this); }

void TORVQueryFilter::CreateExpression() { FExpr = std::make_unique<TORVQueryFilterExpr>(this); }

void TORVExprFilter::Prepare(int32_t /*Index*/) {
  if (FExpr == nullptr || FExpr->FTokens == nullptr) return;
  // A condition of columns and constants, as a join's seek by its key
  // is, has no node that initialising acts on: no context is made for it.
  if (!FCursor->GetDatabaseManager()->GetEvaluator().InitializesAny(FExpr->FTokens)) return;
  TORVManagerContextScope Context(*FCursor->GetDatabaseManager());
  FCursor->GetDatabaseManager()->GetEvaluator().Initialize(FExpr->FTokens);
}

void TORVExprFilter::UnPrepare() {
  if (FExpr == nullptr || FExpr->FTokens == nullptr) return;
  if (FExpr->GetOwnsTokens()) {
    TORVManagerContextScope Context(*FCursor->GetDatabaseManager());
    FCursor->GetDatabaseManager()->GetEvaluator().Reset(FExpr->FTokens);
  }
  FExpr->ResetBitmaps();
}

void TORVExprFilter::Optimize() {
  if (FExpr == nullptr || FExpr->FTokens == nullptr) return;
  TORVManagerContextScope Context(*FCursor->GetDatabaseManager());
  FExpr->Optimize();
}

void TORVExprFilter::EvaluateValue(TORVExprToken* Token) {
  if (Token != nullptr) FCursor->GetDatabaseManager()->GetEvaluator().Evaluate(Token);
}

void TORVExprFilter::UpdateBitmapValues(bool ForceUpdate) {
  if (FExpr == nullptr || FExpr->FTokens == nullptr) return;
  TORVExprToken* Root = FExpr->FTokens;
  // A forced update still remembers the values its bitmaps are built
  // with, so that the next update with the same values costs no walk.
  if (ForceUpdate) FExpr->ResetBitmaps();
  VisitTree(Root, [&](TORVExprToken* Node) {
    if (!DrivesBitmaps(Node)) return;
    EvaluateValue(Node);
    if (Node->FValue == nullptr) return;
    if (!ForceUpdate && Node->FBitmapValue != nullptr && SameValue(*Node->FBitmapValue, *Node->FValue)) return;
    for (TORVExprToken* Above = Node; Above != nullptr; Above = Above->FUpperToken) {
      Above->FreeBitmap();
      if (Above == Root) break;
    }
    TORVValue& Value = *Node->FValue;
    // A parameter keeps its type between executions: the value remembered
    // last time takes the new one in place.
    TORVContainedValue* Kept = Node->FBitmapValue.get();
    std::unique_ptr<TORVContainedValue> Fresh;
    if (Kept == nullptr || Kept->GetCharacterSet() != FCursor->GetCharacterSet() ||
        Kept->GetDataType() != Value.GetDataType() || Kept->GetSubType() != Value.GetSubType() ||
        Kept->GetLength() != Value.GetLength() || Kept->GetScale() != Value.GetScale()) {
      Fresh = std::make_unique<TORVContainedValue>(FCursor->GetCharacterSet());
      Fresh->SetDataType(Value.GetDataType());
      Fresh->SetSubType(Value.GetSubType());
      Fresh->SetLength(Value.GetLength());
      Fresh->SetScale(Value.GetScale());
      Kept = Fresh.get();
    }
    Kept->Assign(Value);
    if (Fresh) Node->FBitmapValue = std::move(Fresh);
  });
}

int32_t TORVExprFilter::GetIndexNumberForToken(TORVExprToken* Token) {
  return Token == nullptr ? -1 : FCursor->GetTableManager()->GetIndexes().GetIndexNumberForToken(Token);
}

int32_t TORVExprFilter::GetTextIndexNumberForToken(TORVExprToken* Token) {
  return Token == nullptr ? -1 : FCursor->GetTableManager()->GetIndexes().GetTextIndexNumberForToken(Token);
}

TORVFilterIndexNavigator* TORVExprFilter::GetDefaultIndexNavigator() {
  TORVIndexes& Indexes = FCursor->GetTableManager()->GetIndexes();
  int32_t Number = Indexes.GetIndexNumberForType(itPrimaryKey);
  for (int32_t I = 0; Number < 0 && I < Indexes.GetCount(); ++I)
    if (Indexes.GetIndex(I)->GetIndexType() != itTextIndex) Number = I;
  return GetIndexNavigator(Number);
}

bool TORVExprFilter::BuildNonDeleted(TORVSparseBitmap& Bitmap) {
  if (TORVFilterIndexNavigator* Navigator = GetDefaultIndexNavigator())
    return Navigator->BuildNonDeletedBitmap(Bitmap, false);
  return GetRowsetNavigator()->BuildNonDeletedBitmap(Bitmap, 0, false);
}

bool TORVExprFilter::EvaluateLeaf(TORVExprToken* Token, TORVSparseBitmap& Bitmap) {
  const TORVTokenOperator Operator = Token->FTokenOperator;
  if (Token->FTokenType == ttBINARY) {
    EvaluateValue(Token->GetRightToken());
  } else {
    for (int32_t I = 1; I < Token->GetNumArguments(); ++I) EvaluateValue(Token->GetArgument(I));
  }
  const int32_t Number =
      Token->FOptimizeNumber >= 0 ? Token->FOptimizeNumber : GetIndexNumberForToken(ColumnOf(Token));
  if (IsTextSearch(Operator)) return EvaluateTextSearch(Token, Bitmap);
  TORVFilterIndexNavigator* Navigator = GetIndexNavigator(Number);
  if (Navigator == nullptr) return GetRowsetNavigator()->BuildUnoptimizedBitmap(Bitmap, 0, Token, false);
  const bool Unoptimized = Operator == toNOTIN || ((Operator == toLIKE || Operator == toNOTLIKE) && Token->FTokenID != 1);
  if (Unoptimized) return Navigator->BuildUnoptimizedBitmap(Bitmap, 0, Token, false);
  return Navigator->BuildOptimizedBitmap(Bitmap, Token, false);
}

bool TORVExprFilter::UniqueEquality() {
  TORVExprToken* Root = FExpr != nullptr ? FExpr->FTokens : nullptr;
  if (Root == nullptr) return false;
  if (Root != FUniqueEqualRoot) {
    FUniqueEqualRoot = Root;
    FUniqueEqualIndex = -1;
    FUniqueEqualSeeks = 0;
    // The same leaf Evaluate answers from an index walk.
    if (Root->FTokenType == ttBINARY && Root->FTokenOperator == toEQ && Root->FOptimizeType != otNone &&
        Root->FPartialLength == 0 && HasColumns(Root)) {
      const int32_t Number =
          Root->FOptimizeNumber >= 0 ? Root->FOptimizeNumber : GetIndexNumberForToken(ColumnOf(Root));
      // Judged from the index itself: the seeks may never need this
      // filter's own navigator (UniqueEqualRow).
      TORVIndexes& Indexes = FCursor->GetTableManager()->GetIndexes();
      if (Number >= 0 && Number < Indexes.GetCount()) {
        TORVIndex& Index = *Indexes.GetIndex(Number);
        const int32_t Columns = Index.GetIndexColumns()->GetCount();
        const int32_t Count = TORVFilterIndexNavigator::KeyValueCountFor(Root, Columns);
        if (Index.GetUniqueKeys() && Count >= Columns) {
          FUniqueEqualIndex = Number;
          FUniqueEqualKeyCount = Count;
        }
      }
    }
  }
  return FUniqueEqualIndex >= 0;
}

int32_t TORVExprFilter::UniqueEqualRow() {
  // Asked once per outer row of a join, always just after UniqueEquality
  // answered yes for the same root: the answer it keeps stands.
  TORVExprToken* Root = FExpr != nullptr ? FExpr->FTokens : nullptr;
  if (Root == nullptr || Root != FUniqueEqualRoot || FUniqueEqualIndex < 0)
    throw std::logic_error("a unique-key seek by a filter that is none");
  // The navigator UniqueEquality made stays in its slot unless a closing
  // cursor took it for its successor; the manager of the table's indexes
  // serves it again, as GetIndexNavigator would have it, once the value
  // sought is known.
  auto Seek = [this, Root] {
    const auto Slot = static_cast<size_t>(FUniqueEqualIndex);
    TORVFilterIndexNavigator* Navigator = Slot < FIndexNavigators.size() ? FIndexNavigators[Slot].get() : nullptr;
    if (Navigator != nullptr) {
      Navigator->GetIndexManager()->SetIndexNumber(FUniqueEqualIndex);
      return Navigator->EqualRow(Root);
    }
    // A filter that never walked its index has no navigator of it: the
    // cursor's own navigator of that index, idle while the cursor walks by
    // none, probes instead, sparing a navigator made for each filter at
    // every run of a join. Its probe asks the cursor's range and row
    // checks too, a few dozen instructions each time: a filter that seeks
    // more often than that is worth makes its own navigator after all.
    // Where the probe cannot decide, the filter's own navigator walks, as
    // always.
    constexpr int32_t BorrowedSeeks = 64;
    if (TORVCursorIndexNavigator* Idle = FUniqueEqualSeeks < BorrowedSeeks && FCursor->GetActiveIndex() < 0
                                             ? FCursor->GetIndexNavigator(FUniqueEqualIndex)
                                             : nullptr;
        Idle != nullptr) {
      ++FUniqueEqualSeeks;
      // The search key goes into the cursor's key buffer of the index,
      // which every cursor has from its opening: a filter made for one
      // run of a join would otherwise make a key of its own at its first
      // seek.
      if (TORVContainedIndexKeyValues* Keys = FCursor->GetKeyValues(FUniqueEqualIndex); Keys != nullptr) {
        const int32_t Row = TORVFilterIndexNavigator::ProbeEqualRow(*Idle, *Keys, FUniqueEqualKeyCount, Root);
        if (Row >= 0) return Row;
      }
    }
    return GetIndexNavigator(FUniqueEqualIndex)->EqualRow(Root);
  };
  TORVExprToken* Right = Root->GetRightToken();
  // A join's seek by the outer table's column (or by a constant) evaluates
  // nothing once its value is bound: that value reads the outer row, and
  // no routine runs that would want the database's context.
  if (Right != nullptr && Right->FValue != nullptr &&
      (Right->FTokenType == ttCOLUMNREF || Right->FTokenType == ttLINKEDCOLUMNREF || Right->FTokenType == ttCONST))
    return Seek();
  TORVManagerContextScope Context(*FCursor->GetDatabaseManager());
  EvaluateValue(Right);
  return Seek();
}

std::unique_ptr<TORVWordList> TORVExprFilter::SearchWordList(TORVExprToken* Token, int32_t IndexNumber) {
  TORVExprToken* Search = Token->GetNumArguments() > 1 ? Token->GetArgument(1) : nullptr;
  const bool Null = Search == nullptr || Search->FValue == nullptr || Search->FValue->GetNull();
  return FCursor->GetTableManager()->GetIndexes().GetIndex(IndexNumber)->BuildWordList(
      Null ? TORVString() : Search->FValue->GetAsString(), true);
}

bool TORVExprFilter::EvaluateTextSearch(TORVExprToken* Token, TORVSparseBitmap& Bitmap) {
  TORVExprToken* Column = ColumnOf(Token);
  const int32_t Number = Token->FOptimizeNumber >= 0 ? Token->FOptimizeNumber : GetTextIndexNumberForToken(Column);
  TORVFilterIndexNavigator* Navigator = GetIndexNavigator(Number);
  if (Navigator == nullptr) return GetRowsetNavigator()->BuildUnoptimizedBitmap(Bitmap, 0, Token, false);
  const std::unique_ptr<TORVWordList> Words = SearchWordList(Token, Number);
  const int32_t BitCount = Bitmap.GetBitCount();
  Bitmap.ClearBits();
  // The choice made at optimisation holds only for the words it saw: a
  // parameter may bring a wildcard inside a word later.
  const bool Prefixes = Token->FTokenID == 1 && Navigator->PrefixContainsWords(*Words);
  const bool Completed = Prefixes ? Navigator->BuildOptimizedContainsBitmap(Bitmap, Token, *Words, false)
                                  : Navigator->BuildUnoptimizedContainsBitmap(Bitmap, Token, *Words, false);
  Bitmap.SetBitCount(BitCount);
  if (!Completed) return false;
  if (Token->FTokenOperator != toNOTCONTAINS && Token->FTokenOperator != toNOTCONTAINSANY) return true;
  // A text index holds no word of a NULL text, so its complement would
  // take in rows whose search answers NULL; those and the deleted rows
  // leave as the rows are read.
  Bitmap.NotBits();
  return GetRowsetNavigator()->BuildNotNullBitmap(Bitmap, Column);
}

bool TORVExprFilter::Evaluate(TORVExprToken* Token, TORVSparseBitmap* UpperBitmap, bool WantProgress, bool& Rebuilt) {
  Rebuilt = false;
  const int32_t BitCount = FBitmap.GetBitCount();
  if (BitCount == 0) return true;
  const bool New = Token->CheckBitmap();
  TORVSparseBitmap& Bitmap = *Token->FBitmap;
  const bool Logical =
      Token->FTokenType == ttBINARY && (Token->FTokenOperator == toAND || Token->FTokenOperator == toOR);
  bool Result = true;
  if (Logical && Token->FOptimizeType != otNone) {
    FCursor->GetDatabaseManager()->GetEvaluator().GetValue(Token);
    TORVExprToken* Left = Token->GetLeftToken();
    TORVExprToken* Right = Token->GetRightToken();
    const bool And = Token->FTokenOperator == toAND;
    bool LeftRebuilt = false;
    bool RightRebuilt = false;
    Result = Evaluate(Left, UpperBitmap, WantProgress, LeftRebuilt) &&
             Evaluate(Right, And ? Left->FBitmap.get() : nullptr, WantProgress, RightRebuilt);
    if (Result && (New || LeftRebuilt || RightRebuilt)) {
      Bitmap.Assign(*Left->FBitmap);
      if (And)
        Bitmap.AndBits(*Right->FBitmap);
      else
        Bitmap.OrBits(*Right->FBitmap);
      Bitmap.SetBitCount(BitCount);
      Rebuilt = true;
      ++FBitmapBuilds;
    }
  } else {
    // An index walk answers alike under any upper bitmap; every other
    // token is built again to honour one. The walk over the token's tree
    // that finds its columns is made once, for the choice of build too.
    if (!New && UpperBitmap == nullptr) return true;
    const bool MinMax = IsMinMax(Token);
    const bool Columns = !MinMax && HasColumns(Token);
    const bool IndexLeaf = Token->FOptimizeType != otNone && Columns;
    if (!New && IndexLeaf) return true;
    Rebuilt = true;
    ++FBitmapBuilds;
    Bitmap.ClearBits();
    Bitmap.SetBitCount(BitCount);
    if (UpperBitmap != nullptr) {
      Bitmap.Assign(*UpperBitmap);
      Bitmap.SetBitCount(BitCount);
    }
    if (MinMax) {
      TORVFilterIndexNavigator* Navigator = GetIndexNavigator(GetIndexNumberForToken(Token->GetArgument(0)));
      if (Navigator == nullptr) {
        Bitmap.ClearBits();
      } else {
        Result = Navigator->BuildUnoptimizedBitmap(Bitmap, UpperBitmap != nullptr ? FilterUpperAND : 0, Token,
                                                   WantProgress);
      }
    } else if (!Columns) {
      EvaluateValue(Token);
      const bool True = Token->FValue != nullptr && !Token->FValue->GetNull() && Token->FValue->GetAsBoolean();
      if (!True)
        Bitmap.ClearBits();
      else if (UpperBitmap == nullptr)
        Result = BuildNonDeleted(Bitmap);
    } else if (IndexLeaf) {
      FCursor->GetDatabaseManager()->GetEvaluator().GetValue(Token);
      Result = EvaluateLeaf(Token, Bitmap);
    } else {
      Result = GetRowsetNavigator()->BuildUnoptimizedBitmap(
          Bitmap, UpperBitmap != nullptr ? FilterUpperAND : 0, Token, WantProgress);
    }
    Bitmap.SetBitCount(BitCount);
  }
  // An aborted build leaves a partial bitmap: the next evaluation starts
  // it again rather than taking it for the answer.
  if (!Result) Token->FreeBitmap();
  return Result;
}

bool TORVExprFilter::Update(int32_t UpperOperator, int32_t /*IndexNumberToUse*/, bool ForceUpdate,
                            bool WantProgress) {
  if (FExpr == nullptr || FExpr->FTokens == nullptr) return true;
  std::optional<TORVManagerContextScope> Context;
  if (!IndexComparisonWithValue(FExpr->FTokens, FCursor->GetTableManager()->GetIndexes().GetCount()))
    Context.emplace(*FCursor->GetDatabaseManager());
  if (!FTokenBitmapsOwned) {
    if (!FExpr->GetOwnsTokens()) ForceUpdate = true;
    FTokenBitmapsOwned = true;
  }
  UpdateBitmapValues(ForceUpdate);
  TORVExprToken* Root = FExpr->FTokens;
  bool Rebuilt = false;
  if (UpperOperator == FilterUpperAND) {
    const bool Result = Evaluate(Root, &FBitmap, WantProgress, Rebuilt);
    if (Root->FBitmap != nullptr) FBitmap.AndBits(*Root->FBitmap);
    return Result;
  }
  const bool Result = Evaluate(Root, nullptr, WantProgress, Rebuilt);
  const int32_t BitCount = FBitmap.GetBitCount();
  if (TORVSparseBitmap* Built = Root->FBitmap.get(); Built != nullptr) {
    // A whole unique key's set holds one row at most, which a probe finds
    // again: the filter takes the set itself instead of a copy, and the
    // token, left without one, builds it anew when next asked. Each run of
    // a prepared point select would otherwise copy the set here and empty
    // the token's again at the next run's forced update.
    if (Result && Built->GetMinimal() == FBitmap.GetMinimal() &&
        Built->GetOwnsObjects() == FBitmap.GetOwnsObjects() && UniqueEquality()) {
      FBitmap.Swap(*Built);
      Root->FreeBitmap();
    } else {
      FBitmap.Assign(*Built);
    }
  }
  FBitmap.SetBitCount(BitCount);
  return Result;
}

bool TORVExprFilter::CheckRow(TORVRowValues& RowValues) {
  if (FExpr == nullptr || FExpr->FTokens == nullptr) return true;
  return EvaluateRowToken(FExpr->FTokens, RowValues);
}

void TORVExprFilter::ForgetTokenBitmaps() {
  if (FExpr != nullptr && FExpr->FTokens != nullptr) FExpr->ResetBitmaps();
}

void TORVExprFilter::UpdateRow(int32_t RowNumber, TORVRowValues& RowValues) {
  CoverRow(RowNumber);
  FBitmap.SetBit(RowNumber);
  if (!CheckRow(RowValues)) FBitmap.ClearBit(RowNumber, false);
}

// ================================================================= range filters

TORVRangeFilter::TORVRangeFilter(TORVLocalCursor* OwnerCursor) : TORVLocalFilter(OwnerCursor) {
  FExecutionType = etRange;
  FOptimizeType = otFull;
  Touch();
}

void TORVRangeFilter::Touch() {
  // Cursors of many sessions change their ranges at once; a stamp is never
  // handed out twice, also not to a filter made where a freed one was.
  // Each thread hands out a block of its own, taken whole from the one
  // count: a point lookup draws about a dozen stamps, and a locked add on
  // the count's shared line at each would pass that line between the
  // sessions' threads. Stamps are only compared for equality. Block K
  // holds K * StampBlock + 1 up to (K + 1) * StampBlock - 1: none is 0 (the
  // mark of no stamp), and a stamp past the block's last is a multiple of
  // the block's size, as the 0 a thread starts with is.
  constexpr uint64_t StampBlock = 4096;
  static std::atomic<uint64_t> Blocks{0};
  thread_local uint64_t Next = 0;
  if ((Next & (StampBlock - 1)) == 0) Next = Blocks.fetch_add(1, std::memory_order_relaxed) * StampBlock + 1;
  FStamp = Next++;
}

TORVRangeFilter::~TORVRangeFilter() = default;

void TORVRangeFilter::SetActive(bool Value) {
  Touch();
  TORVLocalFilter::SetActive(Value);
  if (!Value) FAssigned = false;
}

void TORVRangeFilter::Prepare(int32_t Index) { PrepareKeys(Index, false); }

bool TORVRangeFilter::PrepareToOverwrite(int32_t Index) { return PrepareKeys(Index, true); }

bool TORVRangeFilter::PrepareKeys(int32_t Index, bool Overwritten) {
  if (FPrepared || Index < 0) return false;
  Touch();
  TORVIndex* Definition = FCursor->GetTableManager()->GetIndexes().GetIndex(Index);
  FIndexNumber = Index;
  bool Kept = false;
  auto Keys = [&](std::unique_ptr<TORVContainedIndexKeyValues>& Spare) {
    std::unique_ptr<TORVContainedIndexKeyValues> Taken = std::move(Spare);
    if (Taken == nullptr || Taken->GetOwnerIndex() != Definition ||
        Taken->GetCharacterSet() != FCursor->GetCharacterSet())
      return std::make_unique<TORVContainedIndexKeyValues>(FCursor->GetCharacterSet(), Definition);
    if (Overwritten && Taken->GetWhole())
      Kept = true;
    else
      Taken->Restart();
    return Taken;
  };
  FStartKeyValues = Keys(FSpareStartKeyValues);
  FEndKeyValues = Keys(FSpareEndKeyValues);
  FPrepared = true;
  return Kept;
}

void TORVRangeFilter::RestartKeys() {
  Touch();
  if (FStartKeyValues != nullptr) FStartKeyValues->Restart();
  if (FEndKeyValues != nullptr) FEndKeyValues->Restart();
}

void TORVRangeFilter::UnPrepare() {
  Touch();
  if (FStartKeyValues != nullptr) FSpareStartKeyValues = std::move(FStartKeyValues);
  if (FEndKeyValues != nullptr) FSpareEndKeyValues = std::move(FEndKeyValues);
  FIndexNumber = -1;
  FPrepared = false;
}

void TORVRangeFilter::Restart(TORVLocalCursor* Cursor) {
  Touch();
  // A layer's sequence range and user range are mostly never switched on,
  // prepared or walked in a cursor's life: such a filter is in the state
  // the steps below leave but for its cursor and optimisation, and each
  // run of a prepared statement restarts both.
  if (!FActive && !FAssigned && !FPrepared && FIndexNumber < 0 && FStartKeyValues == nullptr &&
      FEndKeyValues == nullptr && FPosition == 0 && !FDependencies && FRowsetNavigator == nullptr &&
      FIndexNavigators.empty() && FBitmap.GetBitCount() == 0 && FBitmap.GetRootNode().Empty()) {
    FOptimizeType = FExecutionType == etExprRange ? otNone : otFull;
    Attach(Cursor);
    return;
  }
  Detach();
  for (auto& Navigator : FIndexNavigators)
    if (Navigator != nullptr) Navigator->Restart();
  UnPrepare();
  FAssigned = false;
  FOptimizeType = FExecutionType == etExprRange ? otNone : otFull;
  Attach(Cursor);
}

bool TORVRangeFilter::ReadsNoTable() const {
  return !FActive && !FAssigned && !FPrepared && FIndexNumber < 0 && FStartKeyValues == nullptr &&
         FEndKeyValues == nullptr && FSpareStartKeyValues == nullptr && FSpareEndKeyValues == nullptr &&
         FPosition == 0 && !FDependencies && FRowsetNavigator == nullptr && FIndexNavigators.empty() &&
         FBitmap.GetBitCount() == 0 && FBitmap.GetRootNode().Empty();
}

void TORVSeqRangeFilter::Restart(TORVLocalCursor* Cursor) {
  TORVRangeFilter::Restart(Cursor);
  FStartSequenceNumber = 0;
  FEndSequenceNumber = 0;
}

void TORVRangeFilter::Assign(TORVLocalFilter* Filter) {
  Touch();
  auto* Other = MemoCast<TORVRangeFilter>(Filter);
  if (Other == nullptr) return;
  AssignRange(*Other, false);
}

void TORVRangeFilter::AssignTakingKeys(TORVRangeFilter& Other) {
  Touch();
  AssignRange(Other, true);
}

void TORVRangeFilter::AssignRange(TORVRangeFilter& Filter, bool TakeKeys) {
  TORVRangeFilter* Other = &Filter;
  if (!Other->GetActive() || !Other->FPrepared) return;
  // A first assignment writes every value of both ends, and their row IDs,
  // when the other's ends show as many values as these.
  const bool Copies = !FAssigned && Other->FStartKeyValues->GetWhole() && Other->FEndKeyValues->GetWhole();
  if (Copies ? PrepareToOverwrite(Other->FIndexNumber) : (Prepare(Other->FIndexNumber), false)) {
    if (FStartKeyValues->GetCount() != Other->FStartKeyValues->GetCount() ||
        FEndKeyValues->GetCount() != Other->FEndKeyValues->GetCount())
      RestartKeys();
  }
  if (!FPrepared) return;
  if (!FAssigned) {
    // Key objects of one index definition and character set are
    // interchangeable: swapping them hands over every value, row ID and
    // count a copy would write.
    auto Interchangeable = [](TORVContainedIndexKeyValues& Mine, TORVContainedIndexKeyValues& Theirs) {
      return Mine.GetOwnerIndex() == Theirs.GetOwnerIndex() && Mine.GetCharacterSet() == Theirs.GetCharacterSet();
    };
    if (TakeKeys && Copies && FIndexNumber == Other->FIndexNumber &&
        Interchangeable(*FStartKeyValues, *Other->FStartKeyValues) &&
        Interchangeable(*FEndKeyValues, *Other->FEndKeyValues)) {
      std::swap(FStartKeyValues, Other->FStartKeyValues);
      std::swap(FEndKeyValues, Other->FEndKeyValues);
      Other->Touch();
    } else {
      FStartKeyValues->Assign(*Other->FStartKeyValues);
      FEndKeyValues->Assign(*Other->FEndKeyValues);
    }
    FBitmap.Assign(Other->FBitmap);
    FAssigned = true;
    return;
  }
  if (FStartKeyValues->Compare(*Other->FStartKeyValues, 0, false) > 0) FStartKeyValues->Assign(*Other->FStartKeyValues);
  if (FEndKeyValues->Compare(*Other->FEndKeyValues, 0, false) < 0) FEndKeyValues->Assign(*Other->FEndKeyValues);
  FBitmap.AndBits(Other->FBitmap);
}

bool TORVRangeFilter::Update(int32_t /*UpperOperator*/, int32_t IndexNumberToUse, bool /*ForceUpdate*/,
                             bool WantProgress) {
  Touch();
  Prepare(IndexNumberToUse);
  TORVFilterIndexNavigator* Navigator = GetIndexNavigator(FIndexNumber);
  if (Navigator == nullptr) return true;
  return Navigator->BuildOptimizedRangeBitmap(FBitmap, *FStartKeyValues, *FEndKeyValues, WantProgress);
}

bool TORVRangeFilter::CheckRow(TORVRowValues& RowValues) {
  if (!FPrepared) return true;
  FCursor->SetKeyValues(RowValues, FIndexNumber);
  TORVIndexKeyValues& Key = *FCursor->GetKeyValues(FIndexNumber);
  return Key.Compare(*FStartKeyValues, 0, false) >= 0 && Key.Compare(*FEndKeyValues, 0, false) <= 0;
}

void TORVRangeFilter::UpdateRow(int32_t RowNumber, TORVRowValues& RowValues) {
  CoverRow(RowNumber);
  FBitmap.SetBit(RowNumber);
  if (!CheckRow(RowValues)) FBitmap.ClearBit(RowNumber, false);
}

TORVExprRangeFilter::TORVExprRangeFilter(TORVLocalCursor* OwnerCursor) : TORVRangeFilter(OwnerCursor) {
  FExecutionType = etExprRange;
  FOptimizeType = otNone;
}

bool TORVExprRangeFilter::Update(int32_t /*UpperOperator*/, int32_t IndexNumberToUse, bool /*ForceUpdate*/,
                                 bool WantProgress) {
  return Scan(FBitmap, IndexNumberToUse, WantProgress, nullptr);
}

bool TORVExprRangeFilter::UpdateOver(TORVSparseBitmap& Rows, int32_t IndexNumberToUse, bool WantProgress,
                                     std::vector<int32_t>& Dropped) {
  return Scan(Rows, IndexNumberToUse, WantProgress, &Dropped);
}

bool TORVExprRangeFilter::Scan(TORVSparseBitmap& Rows, int32_t IndexNumberToUse, bool WantProgress,
                               std::vector<int32_t>* Dropped) {
  Touch();
  FLiveRows = -1;
  Prepare(IndexNumberToUse);
  if (!FPrepared) return true;
  int32_t LiveRows = 0;
  if (!GetRowsetNavigator()->BuildUnoptimizedRangeBitmap(Rows, FIndexNumber, *FStartKeyValues, *FEndKeyValues,
                                                         WantProgress, LiveRows, Dropped))
    return false;
  FLiveRows = LiveRows;
  return true;
}

TORVSeqRangeFilter::TORVSeqRangeFilter(TORVLocalCursor* OwnerCursor) : TORVRangeFilter(OwnerCursor) {
  FExecutionType = etSeqRange;
}

bool TORVSeqRangeFilter::Update(int32_t /*UpperOperator*/, int32_t IndexNumberToUse, bool /*ForceUpdate*/,
                                bool /*WantProgress*/) {
  Touch();
  Prepare(IndexNumberToUse);
  if (!FPrepared) return true;
  FCursor->BuildSeqRangeBitmap(FBitmap, FIndexNumber, FStartSequenceNumber, FEndSequenceNumber, *FStartKeyValues,
                               *FEndKeyValues);
  return true;
}

}  // namespace orv
