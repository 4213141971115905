// A logged-in session with the database d open shared, holding t (id, n)
// keyed on id, r (id, n) keyed on the row identifier alone and h (id, n)
// without a key, all stored in d's catalog so that other sessions see them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>

#include "catalog/orvbasetable.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvrowvalues.h"
#include "core/orvlocktype.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/local/orvlocaldbtest.h"

namespace orv::test {

// Rows by id: id -> n.
using TKeyedRows = std::map<int32_t, int32_t>;

class CachedUpdatesTest : public LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    Database = Manager(*Session, u"d", u"d");
    StoreTables(*Database, {u"t", u"r", u"h"}, [](TORVBaseTable& Table) {
      if (Table.GetName() == u"t") return ShapeKeyedTable(Table);
      AddTestColumn(Table.GetColumns(), u"id", dtInteger);
      AddTestColumn(Table.GetColumns(), u"n", dtInteger);
      if (Table.GetName() == u"r") AddTestIndex(&Table, u"rKey", itPrimaryKey, {u"__RowID"});
    });
    Database->Open(ltShared);
  }

  // (id, n) with the primary key id, as t is.
  static void ShapeKeyedTable(TORVBaseTable& Table) {
    AddTestColumn(Table.GetColumns(), u"id", dtInteger);
    AddTestColumn(Table.GetColumns(), u"n", dtInteger);
    AddConstraint(&Table, u"tPK", ctPrimaryKey, {u"id"}, AddTestIndex(&Table, u"tKey", itPrimaryKey, {u"id"}));
  }

  // A session of its own with d open shared.
  TORVLocalDatabaseManager* OtherDatabase(const TORVString& Name) {
    TORVLocalSessionManager* Other = LoggedIn(Name);
    TORVLocalDatabaseManager* Result = Manager(*Other, u"d", u"d");
    Result->Open(ltShared);
    return Result;
  }

  static void SetRow(TORVCursorRow& Row, int32_t Id, int32_t N) {
    Row.GetValues()->GetItems(1)->SetAsInteger(Id);
    Row.GetValues()->GetItems(2)->SetAsInteger(N);
  }

  static void InsertRow(TORVCursor& Cursor, int32_t Id, int32_t N) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    SetRow(*Row, Id, N);
    ASSERT_TRUE(Cursor.Insert(*Row));
  }

  // The row of Id becomes current in Row; False when there is none.
  static bool FindRow(TORVCursor& Cursor, TORVCursorRow& Row, int32_t Id) {
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(Row, false);
      if (Row.GetValues()->GetItems(1)->GetAsInteger() == Id) return true;
    }
    return false;
  }

  static void UpdateRow(TORVCursor& Cursor, int32_t Id, int32_t N) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    ASSERT_TRUE(FindRow(Cursor, *Row, Id)) << "no row " << Id;
    Row->GetValues()->GetItems(2)->SetAsInteger(N);
    ASSERT_TRUE(Cursor.Update(*Row));
  }

  static void DeleteRow(TORVCursor& Cursor, int32_t Id) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    ASSERT_TRUE(FindRow(Cursor, *Row, Id)) << "no row " << Id;
    ASSERT_TRUE(Cursor.Delete(*Row));
  }

  static TKeyedRows RowsOf(TORVCursor& Cursor) {
    TKeyedRows Result;
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      Result[Row->GetValues()->GetItems(1)->GetAsInteger()] = Row->GetValues()->GetItems(2)->GetAsInteger();
    }
    return Result;
  }

  // The rows of Name as a fresh cursor of Owner reads them.
  static TKeyedRows TableRows(TORVLocalDatabaseManager& Owner, const TORVString& Name) {
    std::unique_ptr<TORVCursor> Reader(Owner.OpenQueryTable(u"", Name, true));
    return RowsOf(*Reader);
  }

  void Fill(const TORVString& Name, const TKeyedRows& Rows) {
    std::unique_ptr<TORVCursor> Writer(Database->OpenQueryTable(u"", Name, false));
    for (const auto& [Id, N] : Rows) InsertRow(*Writer, Id, N);
  }

  std::unique_ptr<TORVCursor> Open(const TORVString& Name) {
    return std::unique_ptr<TORVCursor>(Database->OpenTable(u"", Name, false, false));
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
};

}  // namespace orv::test
