/*
 * Runs a query and gathers one column of its rows as strings, appending to whatever the caller's
 * list already holds.
 */
#include "server/orvnamelist.h"

#include <memory>

#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdbmgr.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"

namespace orv {

// A failure part way through the rows leaves the names read so far in Names.
void CollectNames(TORVDatabaseManager& Database, const TORVString& SQL, std::vector<TORVString>& Names) {
  TORVStatementManager* Statement = Database.PrepareStatement(SQL);
  struct TRelease {
    TORVDatabaseManager& Database;
    TORVStatementManager*& Statement;
    ~TRelease() {
      try {
        Database.FreeStatementManager(Statement);
      } catch (...) {
        // Giving back a statement that ran is not expected to fail; nothing to report it to.
      }
    }
  } Release{Database, Statement};
  Statement->SetWantLiveResult(true);
  std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
  if (!Cursor) return;
  auto* Column = static_cast<TORVCursorColumn*>(Cursor->GetCursorColumns()->FindByName(u"Name", true));
  const int32_t Position = Column->GetSourceColumn()->GetPosition();
  // One row buffer serves the whole loop; each pass overwrites it.
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    Names.push_back(Row->GetValues()->GetItems(Position)->GetAsString());
  }
}

}  // namespace orv
