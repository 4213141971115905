// The plan text of INSERT, UPDATE and DELETE against expected texts: the
// banner with its empty line after the note, the statement rebuilt, the
// target table with its row count, the filters an UPDATE or DELETE put on
// the table and those it tests on each row, and the closing lines.
#include <gtest/gtest.h>

#include <string>

#include "exec/orvdmlmgr.h"
#include "tests/local/orvdmltest.h"
#include "tests/local/orvplangolden.h"

namespace orv {
namespace {

using test::DataChangeTest;

TEST_F(DataChangeTest, PlansOfInsertUpdateAndDeleteMatchTheirExpectedTexts) {
  struct TCase {
    const char* Name;
    const char* Sql;
    int32_t Affected;
  };
  // Run in order on t holding a = 1 .. 4 with b = a.
  const TCase Cases[] = {
      {"insert_values", "INSERT INTO t (a, b, s) VALUES (5, 50, 'x'), (6, NULL, 'y')", 2},
      {"update_filtered", "UPDATE t SET s = 'z', b = b + 1 WHERE b < 4 AND a + b > 2", 2},
      {"update_subquery_filter", "UPDATE t SET s = 'r' WHERE NOT (b > 1) AND NOT EXISTS (SELECT x FROM w)", 1},
      {"delete_filtered", "DELETE FROM t WHERE b = 50 OR a = 1", 2},
      {"delete_none", "DELETE FROM t WHERE b > 1000", 0},
  };
  FillT(4);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    TORVDataChangeManager& Manager = Change(Case.Sql);
    Manager.SetWantExecutionPlan(true);
    ASSERT_TRUE(Manager.Execute());
    EXPECT_EQ(Manager.GetAffectedRowCount(), Case.Affected);
    test::ExpectGolden(std::string("dml_") + Case.Name, test::Masked(Plan(Manager)));
  }
}

}  // namespace
}  // namespace orv
