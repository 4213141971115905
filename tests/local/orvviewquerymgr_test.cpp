/*
 * Runs a view's query through TORVLocalViewQuery and checks the two forms its result takes: a live
 * cursor tied back to the view, and a static result table that carries the view's own index. A
 * test first adds a compiled view to d's catalog, then asks for a prepared query on it, and only
 * then executes. The query refers to the view's manager, which in turn was made from the view, so
 * the fixture keeps all three until TearDown takes them down in the reverse order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcatalog.h"
#include "catalog/orvschema.h"
#include "eval/orvviewmgr.h"
#include "exec/orvexecvalue.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "exec/orvtablecursor.h"
#include "exec/orvindexcursor.h"
#include "exec/orvviewquerymgr.h"
#include "tests/local/orvquerytest.h"

namespace orv {
namespace {

using Strings = std::vector<std::string>;

// A view of d's catalog over t, compiled, with the manager that owns its
// query (not opened: the view's query runs through the manager made here).
class ViewQueryTest : public test::LocalQueryTest {
 protected:
  // Made owns the view until Add has returned; from then on the catalog holds it, and AddedViews
  // keeps a bare pointer.
  TORVView& AddView(const TORVString& Name, const TORVString& Query) {
    TORVViews& Views = Database->GetCatalog()->GetDefaultSchema()->GetViews();
    std::unique_ptr<TORVView> Made(static_cast<TORVView*>(Views.GetNewObject(nullptr)));
    Made->SetName(Name);
    Made->GetDefinition().SetExpression(Query);
    Views.Add(Made.get());
    TORVView& View = *Made.release();
    View.Compile();
    AddedViews.push_back(&View);
    ViewManagers.push_back(std::make_unique<TORVViewManager>(Database, &View));
    return View;
  }

  // Queries go first because each was built on a reference to a manager in ViewManagers.
  void TearDown() override {
    ViewQueries.clear();
    ViewManagers.clear();
    // The views' trees hold values that reach the session's side of query
    // execution, which goes before the catalog does.
    for (TORVView* View : AddedViews) View->Decompile();
    LocalQueryTest::TearDown();
  }

  // Serves the view added last, so AddView must have run before. The reference stays good when
  // more queries are added, since the vector holds pointers.
  TORVLocalViewQuery& QueryOf(bool WantLive) {
    ViewQueries.push_back(std::make_unique<TORVLocalViewQuery>(Evaluator.get(), *ViewManagers.back()));
    TORVLocalViewQuery& Query = *ViewQueries.back();
    Query.SetWantLiveResult(WantLive);
    Query.Prepare();
    return Query;
  }

  std::vector<TORVView*> AddedViews;
  std::vector<std::unique_ptr<TORVViewManager>> ViewManagers;
  std::vector<std::unique_ptr<TORVLocalViewQuery>> ViewQueries;
};

TEST_F(ViewQueryTest, LiveCursorRecordsTheViewManagerAndShowsTheViewsRows) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 30}});
  TORVView& View = AddView(u"v", u"SELECT a, b FROM t");
  TORVLocalViewQuery& Query = QueryOf(true);
  EXPECT_TRUE(Query.GetQueryManager().GetWantLiveResult());
  std::unique_ptr<TORVCursor> Cursor = Query.Execute(true, u"v", true, false, false);
  ASSERT_NE(Cursor, nullptr);
  auto* Local = dynamic_cast<TORVLocalCursor*>(Cursor.get());
  ASSERT_NE(Local, nullptr);
  EXPECT_EQ(Local->GetNumViewManagers(), 1);
  EXPECT_EQ(Local->GetControllerTable(), &View);
  EXPECT_EQ(Local->GetQueryManager(), &Query.GetQueryManager());
  EXPECT_NE(Query.GetResultTableManager(), nullptr);
  EXPECT_EQ(Rows(*Cursor), (Strings{"1,10", "2,20", "3,30"}));
  // The cursor points at the query's manager, so it goes before the query is reset.
  Cursor.reset();
  Query.Reset();
}

// The query is prepared but never executed, so neither the plain nor the indexed form has a result
// to open.
TEST_F(ViewQueryTest, ResultCursorIsNilWithoutAResult) {
  AddView(u"v", u"SELECT a, b FROM t");
  TORVLocalViewQuery& Query = QueryOf(true);
  for (bool Indexed : {false, true}) {
    SCOPED_TRACE(Indexed);
    EXPECT_EQ(Query.GetQueryManager().CreateResultCursor(u"v", true, Indexed), nullptr);
  }
}

TEST_F(ViewQueryTest, StaticResultCarriesTheViewsOwnIndexAsAnActiveIndex) {
  InsertRows(*Database, {{1, 30}, {2, 10}, {3, 20}});
  TORVView& View = AddView(u"g", u"SELECT DISTINCT a, b FROM t");
  {
    // The view's own index on b, descending, as CREATE INDEX gives it.
    TORVIndexes& Indexes = View.GetIndexes();
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Indexes.GetNewObject()));
    Index->SetName(u"ByVB");
    Index->SetIndexType(itIndex);
    TORVIndexColumns& Keys = *Index->GetIndexColumns();
    std::unique_ptr<TORVIndexColumn> Key(static_cast<TORVIndexColumn*>(Keys.GetNewObject()));
    Key->SetSourceColumn(static_cast<TORVColumn*>(View.GetColumns().FindByName(u"b", true)));
    Key->SetDescending(true);
    Keys.Add(Key.release());
    Indexes.Add(Index.release());
  }
  TORVLocalViewQuery& Query = QueryOf(false);
  TORVQueryExecuteOptions Refresh;
  // No cursor is asked for; the test opens its own on the result table below.
  Refresh.GenerateCursor = false;
  Refresh.ReadOnlyCursor = true;
  ASSERT_TRUE(Query.GetQueryManager().Execute(Refresh).Completed);
  TORVBaseTable* Result = Query.GetQueryManager().GetResultTable();
  ASSERT_NE(Result, nullptr);
  TORVIndex* Copied = static_cast<TORVIndex*>(Result->GetIndexes().FindByName(u"ByVB", false));
  ASSERT_NE(Copied, nullptr);
  // This local hides the fixture's Rows, hence the qualified call at the end.
  TORVVirtualTableManager* Rows = Query.GetResultTableManager();
  Rows->Open(true);
  TORVIndexedLocalCursor Cursor(Rows, u"g", true, false);
  Cursor.MapDefaultTableColumns();
  // The position is that of the result table's index, not the view's.
  Cursor.SetActiveIndex(Copied->GetPosition());
  // Descending on b gives 30, 20, 10, so a runs 1, 3, 2; insertion order would give 1, 2, 3 and an
  // ascending key 2, 3, 1.
  EXPECT_EQ(test::LocalQueryTest::Rows(Cursor), (Strings{"1,30", "3,20", "2,10"}));
}

}  // namespace
}  // namespace orv
