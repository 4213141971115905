// SQL text end to end through a local session: each script file of
// tests/e2e/scripts runs statement by statement and what it gave must be
// its golden file. ORV_E2E_REWRITE=1 writes the goldens instead, for review;
// CI only compares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Built from a path macro set outside this code, so the tests find their scripts from any working
// directory.
const fs::path ScriptsFolder = fs::path(ORV_E2E_DIR) / "scripts";

// Binary mode keeps line ends as they are on disk, so a comparison is byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::vector<std::string> ScriptNames() {
  std::vector<std::string> Names;
  // directory_iterator throws on a missing folder; an empty list leaves the script suites without
  // tests instead.
  if (!fs::exists(ScriptsFolder)) return Names;
  for (const fs::directory_entry& Entry : fs::directory_iterator(ScriptsFolder))
    if (Entry.path().extension() == ".sql") Names.push_back(Entry.path().stem().string());
  // Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
  std::sort(Names.begin(), Names.end());
  return Names;
}

TEST(E2ESplit, StatementsEndAtSemicolonsOutsideLiteralsNamesAndComments) {
  struct TCase {
    const char* Name;
    std::string Script;
    std::vector<TE2EStatement> Expected;
  };
  const TCase Cases[] = {
      {"two on one line", "SELECT 1; SELECT 2;", {{"SELECT 1", 1}, {"SELECT 2", 1}}},
      {"no closing semicolon", "SELECT 1;\n\nSELECT 2", {{"SELECT 1", 1}, {"SELECT 2", 3}}},
      {"semicolon in a literal, quotes doubled",
       "INSERT INTO t VALUES ('a;''b');\nSELECT 1;",
       {{"INSERT INTO t VALUES ('a;''b')", 1}, {"SELECT 1", 2}}},
      {"semicolon in a quoted name", "SELECT \"x;y\" FROM t;", {{"SELECT \"x;y\" FROM t", 1}}},
      {"comments before, inside and between",
       "-- first; not a statement\nSELECT 1 -- one; still one\n, 2;\n/* a; b\n*/ SELECT 3;",
       {{"SELECT 1 -- one; still one\n, 2", 2}, {"SELECT 3", 5}}},
      {"a literal across lines counts its lines",
       "SELECT 'a\nb';\nSELECT 2;",
       {{"SELECT 'a\nb'", 1}, {"SELECT 2", 3}}},
      {"directives stand alone",
       "SELECT 1;\n--! reopen\nSELECT 2;\n--! session 2\r\n",
       {{"SELECT 1", 1}, {"--! reopen", 2, true}, {"SELECT 2", 3}, {"--! session 2", 4, true}}},
      {"empty statements vanish", ";;\n ; SELECT 1;;", {{"SELECT 1", 2}}},
      {"a script block is one statement, semicolons and all",
       "SELECT 1;\n--! script\nSCRIPT\nBEGIN\n  SET x = 'a;b';\nEND\n--! end\nSELECT 2;",
       {{"SELECT 1", 1}, {"SCRIPT\nBEGIN\n  SET x = 'a;b';\nEND\n", 3, false, true}, {"SELECT 2", 8}}},
      {"a statement block is one statement, its last line end dropped",
       "--! statement\nCREATE PROCEDURE p()\nBEGIN\n  SET x = 1;\nEND\n--! end\nSELECT 2;",
       {{"CREATE PROCEDURE p()\nBEGIN\n  SET x = 1;\nEND", 2, false, false}, {"SELECT 2", 7}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::vector<TE2EStatement> Got = SplitScript(Case.Script);
    // The loop below indexes Expected by Got's size, so a different count has to end the test
    // here.
    ASSERT_EQ(Got.size(), Case.Expected.size());
    for (size_t Index = 0; Index < Got.size(); ++Index) {
      EXPECT_EQ(Got[Index].Text, Case.Expected[Index].Text);
      EXPECT_EQ(Got[Index].Line, Case.Expected[Index].Line) << Got[Index].Text;
      EXPECT_EQ(Got[Index].Directive, Case.Expected[Index].Directive) << Got[Index].Text;
      EXPECT_EQ(Got[Index].Script, Case.Expected[Index].Script) << Got[Index].Text;
    }
  }
}

class E2EScript : public TempFolderTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Runs the script through Sessions (local without) and compares with
  // its golden file; only a local run rewrites it.
  void CheckGolden(bool Remote) {
    const fs::path Script = ScriptsFolder / (GetParam() + ".sql");
    const fs::path Golden = ScriptsFolder / (GetParam() + ".golden");
    std::string Output;
    {
      // The runner lives only in this block: it is gone before the output is compared or written.
      TE2ERunner Runner(Folder().string(), Remote ? RemoteE2ESessions(Folder().string()) : nullptr);
      Output = Runner.RunScript(ReadFile(Script));
    }
    const char* Rewrite = std::getenv("ORV_E2E_REWRITE");
    // Only the exact value 1 rewrites. A remote run still compares then, so a difference between
    // the two kinds of session fails instead of ending up in the golden file.
    if (!Remote && Rewrite != nullptr && std::string(Rewrite) == "1") {
      std::ofstream(Golden, std::ios::binary | std::ios::trunc) << Output;
      return;
    }
    // ReadFile would give an empty text for a missing golden file, which an empty output would
    // match.
    ASSERT_TRUE(fs::exists(Golden)) << Golden << " is missing; ORV_E2E_REWRITE=1 writes it for review";
    EXPECT_EQ(Output, ReadFile(Golden)) << "from " << Script;
  }
};

TEST_P(E2EScript, GivesItsGoldenOutput) { CheckGolden(false); }

// Every script through a server gives the same output as a local run.
class E2ERemoteScript : public E2EScript {};

TEST_P(E2ERemoteScript, GivesItsGoldenOutputThroughARemoteSession) { CheckGolden(true); }

// gtest accepts only letters, digits and underscores in a parameter's name, so a script a-b runs
// as a_b. Names must stay unique after this: a-b and a_b side by side would clash.
std::string ScriptTestName(const ::testing::TestParamInfo<std::string>& Info) {
  std::string Name = Info.param;
  for (char& C : Name)
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  return Name;
}

// gtest calls ScriptNames while it registers tests, so a new .sql file becomes a local and a
// remote test with no change here.
INSTANTIATE_TEST_SUITE_P(Scripts, E2EScript, ::testing::ValuesIn(ScriptNames()), ScriptTestName);
INSTANTIATE_TEST_SUITE_P(e2e, E2ERemoteScript, ::testing::ValuesIn(ScriptNames()), ScriptTestName);
// Without scripts ValuesIn is empty, and gtest would report each suite as a failure for having no
// instantiation.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(E2EScript);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(E2ERemoteScript);

// Texts too large to keep as files: an engine error or the right value,
// never a crash; locally and through a server.
class E2ELargeText : public TempFolderTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter chooses the sessions: true goes through a server, false stays local.
  std::unique_ptr<TE2ERunner> NewRunner() {
    return std::make_unique<TE2ERunner>(Folder().string(), GetParam() ? RemoteE2ESessions(Folder().string()) : nullptr);
  }
};

TEST_P(E2ELargeText, DeeplyNestedParenthesesGiveAnErrorOrTheValue) {
  std::unique_ptr<TE2ERunner> Runner = NewRunner();
  const int Depth = 100000;
  const std::string Output =
      Runner->RunStatement("SELECT " + std::string(Depth, '(') + "1" + std::string(Depth, ')') + " AS v");
  // The output opens with an echo of the statement's first line, here the whole huge statement;
  // the result starts after it. Without a line end, npos + 1 wraps to 0 and the whole output is
  // kept.
  const size_t Body = Output.find('\n') + 1;
  const std::string Result = Output.substr(Body);
  // rfind from position 0 tests for a prefix only. The failure message is cut to 200 characters
  // because the output can be huge.
  EXPECT_TRUE(Result == "v\n1\n" || Result.rfind("error ", 0) == 0) << Result.substr(0, 200);
}

TEST_P(E2ELargeText, AMegabyteLiteralGivesAnErrorOrTheValue) {
  std::unique_ptr<TE2ERunner> Runner = NewRunner();
  // 1 << 20 is 1,048,576 characters. A right answer must return every one of them, between the
  // column name's line and the closing line end.
  const std::string Literal(1 << 20, 'x');
  const std::string Output = Runner->RunStatement("SELECT '" + Literal + "' AS v");
  const std::string Result = Output.substr(Output.find('\n') + 1);
  EXPECT_TRUE(Result == "v\n" + Literal + "\n" || Result.rfind("error ", 0) == 0) << Result.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Sessions, E2ELargeText, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "e2e" : "Local"; });

}  // namespace
}  // namespace orv::test
