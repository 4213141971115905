// What the files of a query's static result build share: the limits of
// the result table's indexes, batches and progress, and the small helpers
// that read select items and compare or reset result rows. The build's
// frame, its row operations and merges are in orvquerystatic.cpp, the
// grouped and distinct builds in orvstaticgroup.cpp, the ordered and plain
// builds in orvstaticorder.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <typeinfo>

#include "base/orvmemocast.h"
#include "base/orvtype.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvrowvalues.h"
#include "core/orvreferencevalue.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "eval/orveval.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvrowsfile.h"

namespace orv {

// The distinct index covers this many select items at most.
inline constexpr int32_t MaxDistinctItems = 128;
// A result table in a batch update is flushed after this many generated
// rows.
inline constexpr int32_t FlushRowInterval = 65536;
// The one-table fast paths' MIN or MAX filter: no cost optimization and
// never dropped for cost.
inline constexpr double FunctionFilterThreshhold = 2.0;
// A static build reads the clock for its progress once in this many rows.
inline constexpr int64_t ProgressRowStride = 16;

inline int32_t StaticItemCount(const TORVExprToken* Clause) {
  return Clause != nullptr ? Clause->GetNumArguments() : 0;
}

inline TORVExprToken* StaticExpressionOf(TORVExprToken* Item) { return SlotOf(Item, ItemExpressionSlot); }

inline TORVTokenOperator StaticOperatorOf(const TORVExprToken* Token) {
  return Token != nullptr ? Token->FTokenOperator : toNONE;
}

inline bool ReferencesSelectItem(TORVExprToken* Item) { return ContainsSelectColumns(StaticExpressionOf(Item)); }

inline TORVTokenOperator OperatorOfSelect(const TORVExprToken* Query) {
  const TORVExprToken* Select = SlotOf(Query, QuerySelectSlot);
  return Select != nullptr ? Select->FTokenOperator : toNONE;
}

inline int32_t ResultIndexNamed(TORVBaseTable& Table, const TORVString& Name) {
  TORVIndexes& Indexes = Table.GetIndexes();
  for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number)
    if (SameString(Indexes.GetIndex(Number)->GetName(), Name)) return Number;
  return -1;
}

// Values compared on the select items (1 to N); hidden items and the row
// identifier compare equal.
inline bool SameSelectValues(TORVRowValues& Row, TORVRowValues& Other) {
  const int32_t Count = std::min(Row.GetCount(), Other.GetCount());
  for (int32_t Index = 1; Index < Count; ++Index) {
    TORVRowValue& Value = *Row.GetRowValue(Index);
    if (Value.GetColumn()->GetHidden()) continue;
    if (Value.Compare(*Other.GetItems(Index), 0, false, Value.GetCollation()) != 0) return false;
  }
  return true;
}

// Whether the key of the compare row equals the searched key: the values
// of the index's source columns.
inline bool SameKey(TORVIndex& Index, TORVRowValues& Row, TORVRowValues& Searched) {
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  for (int32_t Key = 0; Key < Columns.GetCount(); ++Key) {
    const int32_t Position = Columns.GetIndexColumn(Key)->GetSourceColumn()->GetPosition();
    TORVValue& Value = *Row.GetItems(Position);
    if (Value.Compare(*Searched.GetItems(Position), 0, false, Columns.GetIndexColumn(Key)->GetCollation()) != 0)
      return false;
  }
  return true;
}

inline bool IsIntegerType(int32_t Type) { return Type == dtSmallInt || Type == dtInteger || Type == dtBigInt; }

// Known, learning Source's value and class: out of line, so that the
// check made at every row stays as small as it was.
[[gnu::noinline]] inline void SeeReference(TORVSeenReference& Known, TORVValue* Source) {
  Known.Seen = Source;
  Known.SeenClass = &typeid(*Source);
  Known.Reference = MemoCast<TORVReferenceValue>(Source);
}

// The value Source reads: a reference's target, else Source itself. The
// cast is made again only when the item's value or its class changed.
[[gnu::always_inline]] inline TORVValue* ReferencedValue(TORVSeenReference& Known, TORVValue* Source) {
  if (Source != Known.Seen || typeid(*Source) != *Known.SeenClass) SeeReference(Known, Source);
  return Known.Reference != nullptr ? Known.Reference->GetValue() : Source;
}

// The value Value's reads reach: its reference's target when that has
// Value's own type, read there without a forwarding call per read; else
// Value itself, whose reads convert.
inline TORVValue& ReadableValue(TORVSeenReference& Known, TORVValue& Value) {
  TORVValue* Referenced = ReferencedValue(Known, &Value);
  return Referenced->GetDataType() == Value.GetDataType() ? *Referenced : Value;
}

// Evaluates a select item's expression for the current source row. A
// column reference whose value exists is bound to its column for good:
// its evaluation would only find the value in place, so the call is
// spared in the row loop.
inline void EvaluateItem(TORVExprEvaluator& Evaluator, TORVExprToken* Expression) {
  if (Expression != nullptr && Expression->FTokenType == ttCOLUMNREF && Expression->FValue != nullptr) return;
  Evaluator.Evaluate(Expression);
}

// The select item a grouping item names.
inline TORVExprToken* GroupedItem(TORVExprToken* GroupBy, int32_t Number) {
  TORVExprToken* Reference = StaticExpressionOf(GroupBy->GetArgument(Number));
  TORVExprToken* Item = Reference != nullptr ? Reference->FSourceToken : nullptr;
  if (Item == nullptr) throw std::logic_error("static result: a grouping item names no select item");
  return Item;
}

// A fresh row: number 0, initialized, every value NULL.
inline void ResetResultRow(TORVRowsetRow& Row, TORVRowValues& Values) {
  Row.Initialize();
  Row.SetNumber(0);
  Values.Clear();
}

}  // namespace orv
