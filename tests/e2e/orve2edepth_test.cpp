// Statements as deep as the parser's nesting bound lets them be, operators
// included, through a server whose connection thread parses, validates and
// runs them: at the bound each answers right, one level further it is
// refused with the SQL error at the token that went too deep, and the
// connection goes on. Conditions the validater gathers from many places
// into one table's clause make no tree deeper than the walks can take.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "sql/orvparser.h"
#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {
namespace {

std::string RepeatText(const std::string& Unit, int32_t Count) {
  std::string Result;
  Result.reserve(Unit.size() * static_cast<size_t>(Count));
  for (int32_t I = 0; I < Count; ++I) Result += Unit;
  return Result;
}

// Head, Open Levels times, Core, Close Levels times, Tail.
std::string NestedText(const std::string& Head, const std::string& Open, const std::string& Core,
                       const std::string& Close, const std::string& Tail, int32_t Levels) {
  return Head + RepeatText(Open, Levels) + Core + RepeatText(Close, Levels) + Tail;
}

std::string OneValue(const std::string& Name, const std::string& Value) { return Name + "\n" + Value + "\n"; }

class DepthTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Runner = std::make_unique<TE2ERunner>(Folder().string(), RemoteE2ESessions(Folder().string()));
    ASSERT_EQ(Result("CREATE TABLE t (a INTEGER, b INTEGER)"), "rows affected: 0\n");
    ASSERT_EQ(Result("INSERT INTO t (a, b) VALUES (1, 2)"), "rows affected: 1\n");
  }
  void TearDown() override {
    Runner.reset();
    TempFolderTest::TearDown();
  }
  // What a statement gave, less the echo of its first line.
  std::string Result(const std::string& Text) {
    const std::string Output = Runner->RunStatement(Text);
    return Output.substr(Output.find('\n') + 1);
  }

  std::unique_ptr<TE2ERunner> Runner;
};

struct TDepthCase {
  const char* Name;
  // The statement with Levels repetitions of its construct.
  std::function<std::string(int32_t Levels)> Text;
  // The most repetitions the bound admits: MaxParseNestingDepth less the
  // levels of the statement around them, over the levels each one costs.
  int32_t Longest;
  // What the statement gives with Levels repetitions.
  std::function<std::string(int32_t Levels)> Answer;
  // Far more repetitions, as a hostile client sends them; 0 for none.
  int32_t Huge = 0;
};

// A condition wrapped so that a statement without FROM shows its value.
std::string Truth(const std::string& Condition) { return "SELECT CASE WHEN " + Condition + " THEN 1 ELSE 0 END AS v"; }

std::string Parity(int32_t Levels, const std::string& Even, const std::string& Odd) {
  return OneValue("v", Levels % 2 == 0 ? Even : Odd);
}

// Statements without FROM where the construct allows, so that each runs
// in milliseconds; the table t where a filter is the point.
const TDepthCase DepthCases[] = {
    {"addition", [](int32_t N) { return "SELECT 1" + RepeatText(" + 1", N) + " AS v"; }, MaxParseNestingDepth - 2,
     [](int32_t N) { return OneValue("v", std::to_string(N + 1)); }, 60000},
    {"subtraction", [](int32_t N) { return "SELECT 0" + RepeatText(" - 1", N) + " AS v"; }, MaxParseNestingDepth - 2,
     [](int32_t N) { return OneValue("v", std::to_string(-N)); }},
    {"modulo", [](int32_t N) { return "SELECT 7" + RepeatText(" MOD 5", N) + " AS v"; }, MaxParseNestingDepth - 2,
     [](int32_t) { return OneValue("v", "2"); }},
    {"concatenation", [](int32_t N) { return "SELECT 'a'" + RepeatText(" || 'a'", N) + " AS v"; },
     MaxParseNestingDepth - 2, [](int32_t N) { return OneValue("v", std::string(static_cast<size_t>(N) + 1, 'a')); },
     100000},
    {"comparison", [](int32_t N) { return Truth(NestedText("", "(", "1 = 1", ") = TRUE", "", N)); },
     (MaxParseNestingDepth - 3) / 2, [](int32_t) { return OneValue("v", "1"); }},
    {"and", [](int32_t N) { return Truth("1 = 1" + RepeatText(" AND 2 = 2", N)); }, MaxParseNestingDepth - 4,
     [](int32_t) { return OneValue("v", "1"); }},
    {"or", [](int32_t N) { return Truth("1 = 0" + RepeatText(" OR 2 = 0", N) + " OR 3 = 3"); },
     MaxParseNestingDepth - 5, [](int32_t) { return OneValue("v", "1"); }, 233000},
    {"filter of ORs", [](int32_t N) { return "SELECT a FROM t WHERE a = 0" + RepeatText(" OR b = 0", N) + " OR a = 1"; },
     MaxParseNestingDepth - 4, [](int32_t) { return OneValue("a", "1"); }},
    {"not", [](int32_t N) { return Truth(NestedText("", "NOT (", "1 = 1", ")", "", N)); },
     (MaxParseNestingDepth - 3) / 2, [](int32_t N) { return Parity(N, "1", "0"); }},
    {"unary minus", [](int32_t N) { return NestedText("SELECT ", "-(", "1", ")", " AS v", N); },
     (MaxParseNestingDepth - 2) / 2, [](int32_t N) { return Parity(N, "1", "-1"); }},
    {"case", [](int32_t N) { return NestedText("SELECT ", "CASE WHEN TRUE THEN ", "1", " END", " AS v", N); },
     MaxParseNestingDepth - 2, [](int32_t) { return OneValue("v", "1"); }},
    {"function calls", [](int32_t N) { return NestedText("SELECT ", "ABS(", "-1", ")", " AS v", N); },
     MaxParseNestingDepth - 3, [](int32_t) { return OneValue("v", "1"); }},
    {"parentheses", [](int32_t N) { return NestedText("SELECT ", "(", "1", ")", " AS v", N); },
     MaxParseNestingDepth - 2, [](int32_t) { return OneValue("v", "1"); }, 200000},
    {"sub-queries", [](int32_t N) { return NestedText("SELECT ", "(SELECT ", "1", ")", " AS v", N); },
     (MaxParseNestingDepth - 2) / 3, [](int32_t) { return OneValue("v", "1"); }},
    {"union", [](int32_t N) { return "SELECT 1 AS v" + RepeatText(" UNION ALL SELECT 1", N); },
     MaxParseNestingDepth - 2, [](int32_t N) { return "v\n" + RepeatText("1\n", N + 1); }},
};

// The column of "error 700 at 1:<column>: ..." and the token the message
// names ("Invalid expression <token> found, ..."); 0 and "" otherwise.
int32_t RefusedAt(const std::string& Output, std::string& Token) {
  const std::string Head = "error 700 at 1:";
  if (Output.rfind(Head, 0) != 0) return 0;
  const std::string Named = "Invalid expression ";
  const size_t From = Output.find(Named);
  const size_t To = Output.find(" found, nesting deeper than ");
  if (From == std::string::npos || To == std::string::npos || To < From) return 0;
  Token = Output.substr(From + Named.size(), To - From - Named.size());
  return std::atoi(Output.c_str() + Head.size());
}

// Each kind of construct, as deep as the bound admits, runs and answers;
// one level deeper, or tens of thousands, is refused with the SQL error at
// the token that went past the bound, and the connection serves on.
TEST_F(DepthTest, EachConstructRunsAtTheBoundAndIsRefusedOneLevelPastIt) {
  const std::string Message = "nesting deeper than " + std::to_string(MaxParseNestingDepth) + " levels not allowed";
  for (const TDepthCase& Case : DepthCases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Result(Case.Text(Case.Longest)), Case.Answer(Case.Longest));
    for (const int32_t Levels : {Case.Longest + 1, Case.Huge}) {
      if (Levels == 0) continue;
      SCOPED_TRACE(Levels);
      const std::string Text = Case.Text(Levels);
      const std::string Over = Result(Text);
      std::string Token;
      const int32_t Column = RefusedAt(Over, Token);
      ASSERT_GT(Column, 0) << Over.substr(0, 300);
      EXPECT_NE(Over.find(Message), std::string::npos) << Over.substr(0, 300);
      EXPECT_EQ(Text.substr(static_cast<size_t>(Column) - 1, Token.size()), Token) << Over.substr(0, 300);
    }
  }
  EXPECT_EQ(Result("SELECT a + 1 AS v FROM t"), OneValue("v", "2"));
}

// Conditions on two tables, alternately, in a balanced tree: as shallow as
// their count allows.
std::string BalancedConditions(int32_t Height, int32_t& Leaf, int32_t False) {
  if (Height == 0) {
    const int32_t Number = Leaf++;
    return std::string(Number % 2 == 0 ? "x.a = " : "y.b = ") + (Number == False ? "0" : Number % 2 == 0 ? "1" : "2");
  }
  const std::string Left = BalancedConditions(Height - 1, Leaf, False);
  return "(" + Left + " AND " + BalancedConditions(Height - 1, Leaf, False) + ")";
}

// The validater moves each condition of a WHERE or an inner join's ON that
// concerns one table into that table's own clause and folds them into one
// AND: the conditions of a shallow tree would make a chain as long as
// their count. However many, the query answers as written.
TEST_F(DepthTest, ManyConditionsGatheredIntoOneTableAnswerAsWritten) {
  constexpr int32_t Height = 12;
  const std::string Heads[] = {"SELECT COUNT(*) AS c FROM t x JOIN t y ON x.a = y.a WHERE ",
                               "SELECT COUNT(*) AS c FROM t x JOIN t y ON x.a = y.a AND "};
  for (const std::string& Head : Heads) {
    SCOPED_TRACE(Head);
    // Every condition holds; then one of x's, then one of y's, fails.
    for (const int32_t False : {-1, 1234, 3001}) {
      SCOPED_TRACE(False);
      int32_t Leaf = 0;
      EXPECT_EQ(Result(Head + BalancedConditions(Height, Leaf, False)), OneValue("c", False < 0 ? "1" : "0"));
    }
  }
}

}  // namespace
}  // namespace orv::test

