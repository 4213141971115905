// The session's side of query execution: the contexts its static builds
// run in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "exec/orvquerymgr.h"
#include "local/orvevalcontext.h"
#include "tests/local/orvstmtmgrtest.h"

namespace orv {
namespace {

using StaticBuildContext = test::PreparedStatementTest;

// A query the session evaluates while it checks a row of t (a generated
// column or constraint reaching a sub-query) builds its result from its
// own rows: the checked row stands for t's columns only in the check.
TEST_F(StaticBuildContext, ABuildReadsItsOwnRowsWhileARowIsChecked) {
  InsertRows(*Database, {{1, 30}, {2, 10}, {3, 20}, {4, 10}});
  std::unique_ptr<TORVCursor> Table(Database->OpenTable(u"", u"t", true, false));
  std::unique_ptr<TORVCursorRow> Checked = Table->CreateRow(true);
  Table->InitializeRow(*Checked);
  for (int32_t Position = 1; Position <= 3; ++Position) Checked->GetValues()->GetItems(Position)->SetAsInteger(99);

  const struct {
    const char16_t* Sql;
    std::vector<std::string> Rows;
  } Cases[] = {
      {u"SELECT DISTINCT b FROM t ORDER BY b", {"10", "20", "30"}},
      {u"SELECT b, COUNT(*) FROM t GROUP BY b ORDER BY b", {"10,2", "20,1", "30,1"}},
      {u"SELECT a, a + b FROM t ORDER BY a", {"1,31", "2,12", "3,23", "4,14"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Sql));
    TORVCatalogStatement Statement(Database->GetDatabase());
    Statement.SetCatalog(Database->GetCatalog());
    Statement.SetExpression(Case.Sql);
    Statement.Compile();
    TORVQueryManager Query(Execution.get(), Statement.FTokens);
    Query.SetWantLiveResult(false);

    TORVEvaluatorContext Checking;
    Checking.Assign(Context);
    Checking.FCurrentRowValues = Checked->GetValues();
    TORVContextScope InCheck(Execution->Evaluator(), Checking);
    TORVQueryExecuteOptions Options;
    Options.ResultCursorName = u"result";
    // Indexed, the cursor reads the result in its ORDER BY.
    Options.IndexedCursor = true;
    TORVCursor* Result = Query.Execute(Options).Cursor;
    ASSERT_NE(Result, nullptr);
    std::unique_ptr<TORVCursor> Owned(Result);
    EXPECT_EQ(Rows(*Result), Case.Rows);
  }
}

}  // namespace
}  // namespace orv
