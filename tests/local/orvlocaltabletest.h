// A logged-in session with the database d open shared, stored tables
// added to its catalog by hand, and rows written through query cursors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "catalog/orvbasetable.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvlocktype.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orvrowfakes.h"

namespace orv::test {

// One row of a test table: its integer columns after the row ID, in order.
using TIntRow = std::vector<int32_t>;

class LocalTableTest : public LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    Database = Manager(*Session, u"d", u"d");
    Database->Open(ltShared);
  }

  // A stored table with integer Columns; the first is its primary key
  // when PrimaryKey.
  TORVBaseTable* AddTable(const TORVString& Name, const std::vector<TORVString>& Columns, bool PrimaryKey) {
    TORVBaseTable* Table = NewTable(*Database->GetCatalog(), Name);
    Table->SetInternalName(Name);
    Table->SetLockSlot(++FLockSlots);
    for (const TORVString& Column : Columns) AddTestColumn(Table->GetColumns(), Column, dtInteger);
    if (PrimaryKey) AddTestIndex(Table, Name + u"Key", itPrimaryKey, {Columns.front().c_str()});
    return Table;
  }

  // Rows inserted in order through a query cursor.
  void Fill(const TORVString& Name, const std::vector<TIntRow>& Rows) {
    std::unique_ptr<TORVCursor> Writer(Database->OpenQueryTable(u"", Name, false));
    std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
    for (const TIntRow& Values : Rows) {
      Writer->InitializeRow(*Row);
      for (size_t At = 0; At < Values.size(); ++At)
        Row->GetValues()->GetItems(static_cast<int32_t>(At) + 1)->SetAsInteger(Values[At]);
      ASSERT_TRUE(Writer->Insert(*Row));
    }
  }

  // The first column of every row, from the cursor's first row on.
  static std::vector<int32_t> Walk(TORVCursor& Cursor) {
    std::vector<int32_t> Result;
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      Result.push_back(Row->GetValues()->GetItems(1)->GetAsInteger());
    }
    return Result;
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;

 private:
  int32_t FLockSlots = 0;
};

}  // namespace orv::test
