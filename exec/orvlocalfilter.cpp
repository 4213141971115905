/*
 * Keeps one bit per physical row that says whether the row passes a cursor's filter, and makes on
 * first use the navigators that work on that bitmap. A change to a single row first widens the
 * bitmap to the row's number and then writes just that bit, so the whole bitmap need not be
 * rebuilt. Conditions are evaluated through the owning cursor.
 */
#include "exec/orvlocalfilter.h"

#include "catalog/orvindexes.h"
#include "core/orvcontainedvalue.h"
#include "core/orvtypefunc.h"
#include "exec/orvfilternav.h"
#include "exec/orvlocalcursor.h"

namespace orv {

TORVLocalFilter::TORVLocalFilter(TORVLocalCursor* OwnerCursor) : FCursor(OwnerCursor) {}

TORVLocalFilter::~TORVLocalFilter() = default;

void TORVLocalFilter::SetActive(bool Value) {
  FActive = Value;
  if (!Value) FBitmap.ClearBits();
}

// Only grows: with a bit count of 10, row 12 makes it 12 and row 5 leaves it at 10.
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

// Sets the bit without testing the row, unlike ValidateRow, which asks CheckRow.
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

TORVFilterIndexNavigator* TORVLocalFilter::GetIndexNavigator(int32_t IndexNumber) {
  const int32_t Count = FCursor->GetTableManager()->GetIndexes().GetCount();
  if (IndexNumber < 0 || IndexNumber >= Count) return nullptr;
  // Indexes may have been added since the last call. Growing leaves existing navigators in their
  // slots and adds null ones, which are filled when first asked for.
  if (static_cast<int32_t>(FIndexNavigators.size()) < Count) FIndexNavigators.resize(static_cast<size_t>(Count));
  auto& Navigator = FIndexNavigators[static_cast<size_t>(IndexNumber)];
  if (Navigator == nullptr) Navigator = std::make_unique<TORVFilterIndexNavigator>(this, IndexNumber);
  // Needed for a cached navigator too, as making it happened in an earlier call.
  Navigator->GetIndexManager()->SetIndexNumber(IndexNumber);
  return Navigator.get();
}

}  // namespace orv
