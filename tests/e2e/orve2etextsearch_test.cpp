// Text search over a text-indexed column, end to end: the index answers
// CONTAINS and its forms (all words, any word, the negations) in a WHERE
// clause, and what it selects is what the row-by-row search selects: the
// same condition inside a CASE, which no index answers, is evaluated on
// each row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {
namespace {

// Words that share prefixes, two stop words and a word below the indexed
// minimum length, so that prefixes, exact words and skipped words meet.
const char* const Vocabulary[] = {"alpha", "alphabet", "alpine", "beta",  "betamax", "gamma",
                                  "gammon", "delta", "deltoid", "omega", "the",     "and",
                                  "ox",     "Alpha", "GAMMA"};
const char* const Searches[] = {"alpha",  "alp*",   "alpha*", "beta",   "bet*",  "gam*",   "delta",
                                "omega*", "the",    "zeta",   "z*",     "ox",    "al*ha",  "*",
                                "ALPHA",  "Gamm*",  "deltoid", "o*",    "be*a",  "alphabet*"};
const char* const Operators[] = {"CONTAINS", "CONTAINS ANY", "DOES NOT CONTAIN", "DOES NOT CONTAIN ANY"};

class TextIndexSearch : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Runner = std::make_unique<TE2ERunner>(Folder().string());
    Run("CREATE TABLE docs (id INTEGER, n INTEGER, body VARCHAR(200))");
    Run("CREATE TEXT INDEX words ON docs (body)");
  }
  void TearDown() override {
    Runner.reset();
    TempFolderTest::TearDown();
  }

  std::string Run(const std::string& Sql) {
    const std::string Output = Runner->RunStatement(Sql);
    EXPECT_EQ(Output.find("error"), std::string::npos) << Output;
    return Output;
  }

  // The rows of a query, sorted, and its plan.
  std::string Rows(const std::string& Sql, std::string* Plan = nullptr) {
    TORVDatabaseManager& Db = Runner->Database();
    TORVStatementManager* Statement = Db.PrepareStatement(Utf8ToString(Sql));
    Statement->SetWantExecutionPlan(Plan != nullptr);
    std::string Text;
    {
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      std::istringstream Lines(ResultText(*Cursor));
      std::vector<std::string> Sorted;
      std::string Line;
      std::getline(Lines, Line);
      while (std::getline(Lines, Line)) Sorted.push_back(Line);
      std::sort(Sorted.begin(), Sorted.end());
      for (const std::string& Row : Sorted) Text += Row + ",";
    }
    if (Plan != nullptr) *Plan = StringToUtf8(Statement->GetExecutionPlan());
    Db.FreeStatementManager(Statement);
    return Text;
  }
  // The rows a condition selects, from the index, checked against the
  // rows the same condition selects evaluated on each row.
  std::string Selected(const std::string& Condition) {
    std::string Plan;
    const std::string ByIndex = Rows("SELECT id FROM docs WHERE " + Condition, &Plan);
    std::string ScanPlan;
    EXPECT_EQ(ByIndex, Rows("SELECT id FROM docs WHERE CASE WHEN " + Condition + " THEN 1 ELSE 0 END = 1", &ScanPlan));
    EXPECT_NE(Plan.find("Index scan (docs.words)"), std::string::npos) << Plan;
    EXPECT_EQ(ScanPlan.find("Index scan"), std::string::npos) << ScanPlan;
    return ByIndex;
  }

  std::unique_ptr<TE2ERunner> Runner;
};

// Generated texts, some NULL, changed by updates and deletes after the
// index was filled; every search of every form selects through the index
// what the row-by-row search selects, and the plan names the index.
TEST_F(TextIndexSearch, SelectsWhatTheScanSelects) {
  const uint32_t Seed = TestSeed(9573);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  auto Body = [&] {
    if (Pick(8) == 0) return std::string("NULL");
    std::string Text = "'";
    const int Words = Pick(6);
    for (int I = 0; I < Words; ++I)
      Text += std::string(I > 0 ? (Pick(3) == 0 ? ", " : " ") : "") + Vocabulary[Pick(std::size(Vocabulary))];
    return Text + "'";
  };
  for (int Id = 1; Id <= 120; ++Id)
    Run("INSERT INTO docs VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 7) + ", " + Body() + ")");
  for (int I = 0; I < 20; ++I)
    Run("UPDATE docs SET body = " + Body() + " WHERE id = " + std::to_string(1 + Pick(120)));
  Run("DELETE FROM docs WHERE id IN (3, 30, 77)");

  for (int Round = 0; Round < 60; ++Round) {
    std::string Search = Searches[Pick(std::size(Searches))];
    if (Pick(3) == 0) Search += std::string(" ") + Searches[Pick(std::size(Searches))];
    const std::string Condition = std::string("body ") + Operators[Pick(4)] + " '" + Search + "'";
    SCOPED_TRACE("seed " + std::to_string(Seed) + ": " + Condition);
    Selected(Condition);
  }
}

// Hand-picked texts with known answers, so that the index and the scan
// cannot agree on a wrong one: prefixes, exact words, case, stop words, a
// wildcard inside a word, NULL texts and texts without indexed words.
TEST_F(TextIndexSearch, AnswersKnownSearches) {
  Run("INSERT INTO docs VALUES (1, 1, 'the alphabet soup')");
  Run("INSERT INTO docs VALUES (2, 1, 'Alpha beta')");
  Run("INSERT INTO docs VALUES (3, 1, NULL)");
  Run("INSERT INTO docs VALUES (4, 1, 'the and ox')");
  Run("INSERT INTO docs VALUES (5, 1, 'gamma alpine beta')");
  struct TCase {
    const char* Condition;
    const char* Ids;
  };
  const TCase Cases[] = {
      {"body CONTAINS 'alpha'", "2,"},
      {"body CONTAINS 'alp*'", "1,2,5,"},
      {"body CONTAINS 'alp* beta'", "2,5,"},
      {"body CONTAINS ANY 'soup gamma'", "1,5,"},
      {"body CONTAINS 'al*e'", "5,"},
      {"body CONTAINS 'the'", ""},
      {"body DOES NOT CONTAIN 'beta'", "1,4,"},
      {"body DOES NOT CONTAIN ANY 'alpha gamma'", "1,4,"},
      {"body DOES NOT CONTAIN 'and'", "1,2,4,5,"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Condition);
    EXPECT_EQ(Selected(Case.Condition), Case.Ids);
  }
}

}  // namespace
}  // namespace orv::test
