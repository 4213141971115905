// Local cursors over the table t of the table-manager sessions: each cursor
// takes over one use of its session's table manager, as query execution's
// cursors do, and reads rows as t's model rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcursorrow.h"
#include "core/orvsessionmgr.h"
#include "exec/orvindexcursor.h"
#include "exec/orvtablecursor.h"
#include "tests/eval/orvtablemgrtest.h"

namespace orv::test {

// A cursor of Session's table manager; the caller owns it.
inline std::unique_ptr<TORVLocalCursor> NewLocalCursor(TTableConnection& Session, bool ReadOnly = false) {
  Session.Managers.Open(Session.Table, ltShared);
  auto Cursor = std::make_unique<TORVLocalCursor>(Session.Manager, u"c", ReadOnly, false);
  Cursor->MapDefaultTableColumns();
  return Cursor;
}

// The current row of Cursor as t's model row.
inline TModelRow CurrentModelRow(TORVLocalCursor& Cursor, bool LockIt = false) {
  auto Row = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Row, LockIt);
  return TTableConnection::RowOf(*Row->GetValues());
}

// The ids of the rows a walk meets: forward from First, or backward from
// Last. Next on the last row leaves it current, which ends the walk.
inline std::vector<int32_t> WalkIds(TORVLocalCursor& Cursor, bool Forward = true) {
  std::vector<int32_t> Ids;
  if (Forward)
    Cursor.First();
  else
    Cursor.Last();
  while (Cursor.GetRowNumber() != 0) {
    Ids.push_back(CurrentModelRow(Cursor).Id);
    const int32_t Before = Cursor.GetRowNumber();
    if (Forward)
      Cursor.Next();
    else
      Cursor.Prior();
    if (Cursor.GetRowNumber() == Before) break;
  }
  return Ids;
}

// Sessions of t with cursors, which go before their sessions.
class LocalCursorTest : public TableFolderTest {
 protected:
  void TearDown() override {
    Cursors.clear();
    TableFolderTest::TearDown();
  }
  TORVLocalCursor& OpenCursor(TTableConnection& Session, bool ReadOnly = false) {
    Cursors.push_back(NewLocalCursor(Session, ReadOnly));
    return *Cursors.back();
  }
  // An indexed cursor on IndexNumber (none for -1), as a table opened for
  // a client is. It is held as the base from its making, as the engine
  // holds its cursors: held as its final class, a failed set-up's delete
  // inlined the destructor and GCC's Release build took the base's
  // destroying delete for a mismatch with the global new it came from.
  TORVIndexedLocalCursor& OpenIndexed(TTableConnection& Session, int32_t IndexNumber) {
    Session.Managers.Open(Session.Table, ltShared);
    std::unique_ptr<TORVLocalCursor> Owned =
        std::make_unique<TORVIndexedLocalCursor>(Session.Manager, u"c", false, false);
    auto& Cursor = static_cast<TORVIndexedLocalCursor&>(*Owned);
    Cursor.MapDefaultTableColumns();
    if (IndexNumber >= 0) Cursor.SetActiveIndex(IndexNumber);
    Cursors.push_back(std::move(Owned));
    return Cursor;
  }
  void CloseAll() {
    Cursors.clear();
    CloseSessions();
  }

  std::vector<std::unique_ptr<TORVLocalCursor>> Cursors;
};

}  // namespace orv::test
