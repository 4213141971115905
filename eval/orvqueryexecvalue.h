// What query execution's values show to the managers of views and to row
// values (the interface that runs them again is TORVQueryExecutionValue,
// beside TORVValue).
#pragma once

#include <cstdint>

#include "core/orvvalue.h"

namespace orv {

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
