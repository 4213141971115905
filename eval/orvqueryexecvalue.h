// What the managers of views see of the values that run a view's
// sub-queries and derived tables: query execution's cursor and query
// values implement it, so that a view can make them run again or give
// their results back without knowing them.
#pragma once

#include <cstdint>

namespace orv {

class TORVValue;

class TORVQueryExecutionValue {
 public:
  virtual ~TORVQueryExecutionValue() = default;
  // The next evaluation runs the query (or the derived table) again.
  virtual void Initialize() = 0;
  // Gives back what the last run holds.
  virtual void Reset() = 0;
};

// What a row value sees of a sub-query's value that it is compared with or
// assigned from: the visible columns of the sub-query's current result row,
// in select-list order.
class TORVSubQueryRow {
 public:
  virtual ~TORVSubQueryRow() = default;
  virtual int32_t GetSubQueryColumnCount() = 0;
  // Nil when Index is past the columns or the result stands on no row.
  virtual TORVValue* GetSubQueryColumnValue(int32_t Index) = 0;
};

}  // namespace orv
