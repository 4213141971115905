#pragma once

// A cursor's rows as text, for tests that compare what a table or query
// holds.

#include <memory>
#include <string>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvvalue.h"

namespace orv::test {

// Every row from the first, a line each, its values joined by "|" and NULL
// for a null.
inline std::string CursorText(TORVCursor& Cursor) {
  std::string Result;
  TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
  const int32_t Count = Cursor.GetRowCount();
  Cursor.First();
  std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
  for (int32_t Number = 0; Number < Count; ++Number, Cursor.Next()) {
    Cursor.GetCurrentRow(*Row, false);
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
      TORVValue& Value = *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
      Result += (Index > 0 ? "|" : "") + (Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
    }
    Result += "\n";
  }
  return Result;
}

}  // namespace orv::test
