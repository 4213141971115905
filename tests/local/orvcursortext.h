#pragma once

// A cursor's rows as text, for tests that compare what a table or query
// holds or a statement answers.

#include <memory>
#include <string>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdbmgr.h"
#include "core/orvstmtmgr.h"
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

// Prepares and runs Sql on Database: a query's rows as CursorText gives
// them, "" for a statement without a result. Engine errors propagate; the
// statement is freed either way.
inline std::string StatementText(TORVDatabaseManager& Database, const std::string& Sql) {
  TORVStatementManager* Manager = Database.PrepareStatement(Utf8ToString(Sql));
  std::string Result;
  try {
    std::unique_ptr<TORVCursor> Cursor(Manager->Execute());
    if (Cursor != nullptr) Result = CursorText(*Cursor);
  } catch (...) {
    Database.FreeStatementManager(Manager);
    throw;
  }
  Database.FreeStatementManager(Manager);
  return Result;
}

}  // namespace orv::test
