// A condition no index answers is tested row by row, all rows of a scan in
// one evaluator context: a row whose test fails, and a scan nested in a
// row's test, leave the session's contexts as they were, and each row is
// judged on its own values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcursor.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvlocaltest.h"
#include "tests/local/orvquerytest.h"

namespace orv {
namespace {

class RowConditionScan : public test::LocalQueryTest {
 protected:
  // The rows of Text's static result, sorted.
  std::vector<std::string> Answer(const TORVString& Text) {
    test::TCompiledQuery& Query = Compile(Text);
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    std::vector<std::string> Lines = Rows(*Cursor);
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  }
};

TEST_F(RowConditionScan, AFailingRowOrANestedScanLeavesTheSessionsContextsAsTheyWere) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, 20}, {6, 10}});
  Evaluator->SetRunsSubQueries(true);
  TORVLocalExprEvaluator& Evaluation = *Session->GetEvaluator();
  const TORVEvaluatorContext* Before = Evaluation.GetContext();
  struct TCase {
    const char16_t* Text;
    std::vector<std::string> Expected;  // empty: the scan fails on row 4
  };
  const TCase Cases[] = {
      {u"SELECT a FROM t WHERE a + 0 > 2", {"3", "4", "5", "6"}},
      // Row 4's text is no number: the scan stops there.
      {u"SELECT a FROM t WHERE CAST(CASE WHEN a = 4 THEN 'x' ELSE '1' END AS INTEGER) = 1", {}},
      // Each outer row's test scans u, whose condition reads the outer row.
      {u"SELECT a FROM t WHERE a + 0 > 0 AND EXISTS (SELECT * FROM t u WHERE u.b + 0 = t.b + 10)",
       {"1", "2", "3", "5", "6"}},
      {u"SELECT a FROM t WHERE a + 0 < 6 AND (SELECT COUNT(*) FROM t u WHERE u.b + 0 = t.b) > 1",
       {"1", "2", "3", "5"}},
      {u"SELECT a FROM t WHERE b + 0 <> 20", {"1", "3", "4", "6"}},
  };
  // Twice round: the failing case between the others, each time.
  for (int Round = 0; Round < 2; ++Round) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(StringToUtf8(Case.Text));
      if (Case.Expected.empty()) {
        EXPECT_NE(test::ErrorOf([&] { Answer(Case.Text); }), "no error");
      } else {
        EXPECT_EQ(Answer(Case.Text), Case.Expected);
      }
      EXPECT_EQ(Evaluation.GetContext(), Before);
    }
  }
}

}  // namespace
}  // namespace orv
