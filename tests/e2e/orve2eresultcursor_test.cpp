// Cursors on query results and views, end to end through a local session:
// a filter over a result's computed and generated columns, the layer a
// view's cursor gives its user, the refresh of a live result whose
// condition reads another table, and row values against sub-query rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvstmtmgr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvindexcursor.h"
#include "local/orvlocaldbmgr.h"
#include "storage/orvindexnav.h"
#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {
namespace {

class ResultCursor : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Runner = std::make_unique<TE2ERunner>(Folder().string());
    Run("CREATE TABLE t (id INTEGER, a INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
    for (int Id = 1; Id <= 6; ++Id)
      Run("INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 10) + ", 's" +
          std::to_string(Id) + "')");
  }
  void TearDown() override {
    for (TORVStatementManager* Statement : Statements) Runner->Database().FreeStatementManager(Statement);
    Runner.reset();
    TempFolderTest::TearDown();
  }

  std::string Run(const std::string& Sql) {
    const std::string Output = Runner->RunStatement(Sql);
    EXPECT_EQ(Output.find("error"), std::string::npos) << Output;
    return Output;
  }

  // A query's result cursor; the statement lives to the test's end.
  std::unique_ptr<TORVCursor> Open(const std::string& Sql) {
    Statements.push_back(Runner->Database().PrepareStatement(Utf8ToString(Sql)));
    return std::unique_ptr<TORVCursor>(Statements.back()->Execute());
  }

  // The first visible column of every row, joined by ",".
  static std::string Ids(TORVCursor& Cursor) {
    std::string Text;
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(*Row, false);
      Text += StringToUtf8(Row->GetValues()->GetItems(Columns.GetCursorColumn(0)->GetSourceColumn()->GetPosition())
                               ->GetAsString()) +
              ",";
    }
    return Text;
  }

  std::unique_ptr<TE2ERunner> Runner;
  std::vector<TORVStatementManager*> Statements;
};

// A live result's computed column (an expression over columns) and its
// generated one (a function call) are filtered by the values the result
// shows, not by what the stored row holds at their positions.
TEST_F(ResultCursor, FiltersSeeComputedAndGeneratedColumns) {
  std::unique_ptr<TORVCursor> Cursor = Open("SELECT id, a + id AS total, UPPER(s) AS big FROM t");
  ASSERT_NE(dynamic_cast<TORVLocalCursor*>(Cursor.get()), nullptr);
  ASSERT_EQ(Ids(*Cursor), "1,2,3,4,5,6,");
  struct TCase {
    const char* Filter;
    const char* Ids;
  };
  const TCase Cases[] = {
      {"total > 40", "4,5,6,"},
      {"total = 22", "2,"},
      {"big = 'S3'", "3,"},
      {"big >= 'S5' OR total < 20", "1,5,6,"},
      {"a > 20 AND total < 60", "3,4,5,"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Filter);
    const int32_t Handle = Cursor->CreateFilter(Utf8ToString(Case.Filter), false, false, true);
    Cursor->ActivateFilter(Handle);
    EXPECT_EQ(Ids(*Cursor), Case.Ids);
    Cursor->DropFilter(Handle);
    EXPECT_EQ(Ids(*Cursor), "1,2,3,4,5,6,");
  }
}

// A view's cursor shows the view's rows; a user filter or range narrows
// them, and clearing it gives back the view's rows, never the table's.
TEST_F(ResultCursor, ViewCursorFiltersAndRangesSitAboveTheView) {
  Run("CREATE VIEW v AS SELECT id, a FROM t WHERE a >= 30");
  std::unique_ptr<TORVCursor> Cursor(Runner->Database().OpenTable(u"", u"v", false, false));
  auto* Local = dynamic_cast<TORVLocalCursor*>(Cursor.get());
  ASSERT_NE(Local, nullptr);
  EXPECT_EQ(Local->GetFilterLayerCount(), 2);
  ASSERT_EQ(Ids(*Cursor), "3,4,5,6,");

  const int32_t Handle = Cursor->CreateFilter(u"a < 50 OR id = 1", false, false, true);
  Cursor->ActivateFilter(Handle);
  EXPECT_EQ(Ids(*Cursor), "3,4,");
  Cursor->DeactivateFilter(Handle);
  EXPECT_EQ(Ids(*Cursor), "3,4,5,6,");
  Cursor->ActivateFilter(Handle);
  Cursor->DropFilter(Handle);
  EXPECT_EQ(Ids(*Cursor), "3,4,5,6,");

  // The range of the table's key, which the view's cursor is ordered by.
  auto* Indexed = dynamic_cast<TORVIndexedLocalCursor*>(Cursor.get());
  ASSERT_NE(Indexed, nullptr);
  ASSERT_GE(Indexed->GetActiveIndex(), 0);
  TORVIndex* Index = Indexed->GetIndexes()->GetIndex(Indexed->GetActiveIndex());
  TORVContainedIndexKeyValues Start(Indexed->GetCharacterSet(), Index);
  TORVContainedIndexKeyValues End(Indexed->GetCharacterSet(), Index);
  Start.GetItems(0)->SetAsInteger(1);
  End.GetItems(0)->SetAsInteger(4);
  Indexed->SetRange(Start, End);
  EXPECT_EQ(Ids(*Cursor), "3,4,");
  Indexed->CancelRange();
  EXPECT_EQ(Ids(*Cursor), "3,4,5,6,");
}

// A live result whose condition reads another table: a change there
// leaves the result's own table as it was, and Refresh still finds it by
// running the query again.
TEST_F(ResultCursor, LiveResultRefreshRunsItsQueryAgain) {
  Run("CREATE TABLE u (x INTEGER)");
  Run("INSERT INTO u VALUES (2)");
  std::unique_ptr<TORVCursor> Cursor = Open("SELECT id FROM t WHERE id IN (SELECT x FROM u)");
  ASSERT_EQ(Ids(*Cursor), "2,");
  Run("INSERT INTO u VALUES (5)");
  EXPECT_TRUE(Cursor->Refresh());
  EXPECT_EQ(Ids(*Cursor), "2,5,");
  // Nothing changed since: nothing to refresh.
  EXPECT_FALSE(Cursor->Refresh());

  // A view's cursor, whose query filter lies below its user's layer.
  Run("CREATE VIEW w AS SELECT id FROM t WHERE id IN (SELECT x FROM u)");
  std::unique_ptr<TORVCursor> View(Runner->Database().OpenTable(u"", u"w", false, false));
  ASSERT_EQ(Ids(*View), "2,5,");
  Run("INSERT INTO u VALUES (6)");
  EXPECT_TRUE(View->Refresh());
  EXPECT_EQ(Ids(*View), "2,5,6,");
}

// Row values compared with, and assigned from, the row of a sub-query.
TEST_F(ResultCursor, RowValuesMeetSubQueryRows) {
  Run("CREATE TABLE u (k INTEGER, x INTEGER, y VARCHAR(10))");
  Run("INSERT INTO u VALUES (1, 30, 's3')");
  Run("INSERT INTO u VALUES (2, 99, 'new')");
  struct TCase {
    const char* Condition;
    const char* Ids;
  };
  const TCase Cases[] = {
      {"(a, s) = (SELECT x, y FROM u WHERE k = 1)", "3,"},
      {"(a, s) <> (SELECT x, y FROM u WHERE k = 1)", "1,2,4,5,6,"},
      {"(a, s) > (SELECT x, y FROM u WHERE k = 1)", "4,5,6,"},
      {"(a, s) = (SELECT x, y FROM u WHERE k = 3)", ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Condition);
    std::unique_ptr<TORVCursor> Cursor = Open(std::string("SELECT id FROM t WHERE ") + Case.Condition);
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Ids(*Cursor), Case.Ids);
  }
  Run("UPDATE t SET (a, s) = (SELECT x, y FROM u WHERE k = 2) WHERE id = 4");
  Run("UPDATE t SET (a, s) = (7, 'seven') WHERE id = 5");
  std::unique_ptr<TORVCursor> Cursor = Open("SELECT id FROM t WHERE (a = 99 AND s = 'new') OR (a = 7 AND s = 'seven')");
  EXPECT_EQ(Ids(*Cursor), "4,5,");
}

}  // namespace
}  // namespace orv::test
