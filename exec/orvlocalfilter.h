// The root of a local cursor's filters: a bitmap of the physical rows that
// pass, and the navigators that build it, made on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvbitmap.h"
#include "core/orvcommon.h"

namespace orv {

class TORVExprToken;
class TORVFilterIndexNavigator;
class TORVFilterRowsetNavigator;
class TORVLocalCursor;
class TORVRowValues;

// Execution types: the order in which a list keeps its filters.
inline constexpr int32_t etRange = 0;
inline constexpr int32_t etExpression = 1;
inline constexpr int32_t etExprRange = 2;
inline constexpr int32_t etSeqRange = 3;

// Optimise types: 0 scanned, 1 partly and 2 fully answered by indexes.
inline constexpr int32_t otNone = 0;
inline constexpr int32_t otPartial = 1;
inline constexpr int32_t otFull = 2;

// FBitmap's bit count follows the table's physical row count; a row number
// beyond it is never a member. Navigators belong to the filter and live as
// long as it does; an index navigator is made for its index number once.
class TORVLocalFilter : public TORVHandleObject {
 public:
  explicit TORVLocalFilter(TORVLocalCursor* OwnerCursor);
  ~TORVLocalFilter() override;

  // Deactivation clears the bitmap.
  virtual void SetActive(bool Value);
  virtual void SetPosition(int32_t Value) { FPosition = Value; }
  virtual void SetDependencies(bool Value) { FDependencies = Value; }
  virtual void Prepare(int32_t /*Index*/) {}
  virtual void UnPrepare() {}
  virtual void Optimize() {}
  virtual void Assign(TORVLocalFilter* /*Filter*/) {}
  // The bitmap for IndexNumberToUse; False when the evaluation was aborted.
  virtual bool Update(int32_t UpperOperator, int32_t IndexNumberToUse, bool ForceUpdate, bool WantProgress) = 0;
  virtual bool CheckRow(TORVRowValues& /*RowValues*/) { return true; }
  // The bit of an edited row: by CheckRow, set, or cleared.
  virtual void ValidateRow(int32_t RowNumber, TORVRowValues& RowValues);
  virtual void UpdateRow(int32_t RowNumber, TORVRowValues& RowValues);
  virtual void DeleteRow(int32_t RowNumber);

  // Token's Boolean on RowValues (NULL is false), evaluated by the
  // cursor's database manager with RowValues as the current row.
  virtual bool EvaluateRowToken(TORVExprToken* Token, TORVRowValues& RowValues);

  TORVFilterRowsetNavigator* GetRowsetNavigator();
  // nil for -1 or a number outside the cursor's indexes. Handing one out
  // makes its index the index manager's current one.
  TORVFilterIndexNavigator* GetIndexNavigator(int32_t IndexNumber);

  TORVLocalCursor* GetCursor() const { return FCursor; }
  bool GetActive() const { return FActive; }
  int32_t GetPosition() const { return FPosition; }
  bool GetDependencies() const { return FDependencies; }
  int32_t GetExecutionType() const { return FExecutionType; }
  int32_t GetOptimizeType() const { return FOptimizeType; }
  TORVSparseBitmap& GetBitmap() { return FBitmap; }

 protected:
  // The bitmap's bit count grows to RowNumber when smaller.
  void CoverRow(int32_t RowNumber);

  TORVLocalCursor* FCursor;
  int32_t FPosition = 0;
  bool FDependencies = false;
  bool FActive = false;
  TORVSparseBitmap FBitmap;
  int32_t FExecutionType = etExpression;
  int32_t FOptimizeType = otNone;
  std::unique_ptr<TORVFilterRowsetNavigator> FRowsetNavigator;
  std::vector<std::unique_ptr<TORVFilterIndexNavigator>> FIndexNavigators;
};

}  // namespace orv
