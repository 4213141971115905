// Routines that call themselves, and triggers that fire themselves, from
// SQL text: a run that would nest without end is an engine error that the
// session survives, never the end of the process; locally and through a
// server (whose session thread runs the nesting).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {
namespace {

// A function that counts down to 0 and one that never stops, a procedure
// that never stops, and two tables whose triggers fire into each other.
const char* const Routines[] = {
    "CREATE FUNCTION depth(IN v INTEGER) RETURNS INTEGER\nBEGIN\n  IF v <= 0 THEN\n    RETURN 0;\n  END IF;\n"
    "  RETURN 1 + depth(v - 1);\nEND",
    "CREATE FUNCTION forever(IN v INTEGER) RETURNS INTEGER\nBEGIN\n  RETURN forever(v + 1);\nEND",
    "CREATE PROCEDURE again(IN v INTEGER)\nBEGIN\n  CALL again(v + 1);\nEND",
    "CREATE TABLE t (n INTEGER)",
    "CREATE TABLE u (n INTEGER)",
    // t and u fire into each other.
    "CREATE TRIGGER tu AFTER INSERT ON t\nBEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO u (n) VALUES (?)' USING NEWROW.n + 1;\nEND",
    "CREATE TRIGGER ut AFTER INSERT ON u\nBEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO t (n) VALUES (?)' USING NEWROW.n + 1;\nEND",
};

const std::string NestingRefused = "Routines cannot be nested more than 256 levels deep)";
const std::string StackRefused = "Routines are nested too deeply for the thread's stack";

// What a statement gave, less the echo of its first line.
std::string Result(TE2ERunner& Runner, const std::string& Text) {
  const std::string Output = Runner.RunStatement(Text);
  return Output.substr(Output.find('\n') + 1);
}

std::string Procedural(TE2ERunner& Runner, const std::string& Text) {
  const std::string Output = Runner.RunProcedural(Text);
  return Output.substr(Output.find('\n') + 1);
}

void CreateRoutines(TE2ERunner& Runner) {
  for (const char* Text : Routines) ASSERT_EQ(Result(Runner, Text), "rows affected: 0\n") << Text;
}

// An engine error with the routine error's code whose innermost message
// ends with Ending.
void ExpectRefused(const std::string& Output, const std::string& Ending, const std::string& OrEnding = {}) {
  EXPECT_EQ(Output.rfind("error 901 at ", 0), 0u) << Output.substr(0, 300);
  EXPECT_TRUE(Output.find(Ending) != std::string::npos ||
              (!OrEnding.empty() && Output.find(OrEnding) != std::string::npos))
      << Output.substr(0, 300);
}

class Recursion : public TempFolderTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<TE2ERunner> NewRunner() {
    return std::make_unique<TE2ERunner>(Folder().string(), GetParam() ? RemoteE2ESessions(Folder().string()) : nullptr);
  }
};

TEST_P(Recursion, EndlessNestingIsRefusedAndTheSessionGoesOn) {
  std::unique_ptr<TE2ERunner> Runner = NewRunner();
  CreateRoutines(*Runner);

  // Deep but finite nesting gives its value.
  ASSERT_EQ(Result(*Runner, "CREATE TABLE one (n INTEGER)"), "rows affected: 0\n");
  ASSERT_EQ(Result(*Runner, "INSERT INTO one (n) VALUES (1)"), "rows affected: 1\n");
  EXPECT_EQ(Result(*Runner, "SELECT depth(200) AS d FROM one"), "d\n200\n");

  ExpectRefused(Procedural(*Runner, "SCRIPT\nBEGIN\n  DECLARE r INTEGER;\n  SET r = forever(1);\nEND"),
                NestingRefused);
  ExpectRefused(Procedural(*Runner, "SCRIPT\nBEGIN\n  CALL again(1);\nEND"), NestingRefused);
  // The first insert fires the chain; none of the rows it made stays.
  ExpectRefused(Result(*Runner, "INSERT INTO t (n) VALUES (1)"), NestingRefused);
  EXPECT_EQ(Result(*Runner, "SELECT COUNT(*) AS c FROM t"), "c\n0\n");
  EXPECT_EQ(Result(*Runner, "SELECT COUNT(*) AS c FROM u"), "c\n0\n");
  EXPECT_EQ(Result(*Runner, "SELECT depth(3) AS d FROM one"), "d\n3\n");
}

INSTANTIATE_TEST_SUITE_P(Sessions, Recursion, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "e2e" : "Local"; });

// Work on a thread of its own with a stack of StackSize bytes.
void RunWithStack(size_t StackSize, const std::function<void()>& Work) {
  pthread_attr_t Attributes;
  ASSERT_EQ(pthread_attr_init(&Attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&Attributes, StackSize), 0);
  pthread_t Thread;
  auto Start = [](void* Argument) -> void* {
    (*static_cast<const std::function<void()>*>(Argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&Thread, &Attributes, Start, const_cast<std::function<void()>*>(&Work)), 0);
  pthread_join(Thread, nullptr);
  pthread_attr_destroy(&Attributes);
}

// On a thread with a small stack, heavy levels are refused before the stack
// runs out: by the stack that is left where the levels are large (as in a
// sanitized build, whose frames are), else by the depth bound.
TEST_F(TempFolderTest, ASmallStackRefusesNestingInsteadOfRunningOut) {
  std::string Forever;
  std::string Triggers;
  std::string After;
  RunWithStack(size_t{512} << 10, [&] {
    TE2ERunner Runner(Folder().string());
    CreateRoutines(Runner);
    // A statement between the levels makes each level heavy.
    ASSERT_EQ(Result(Runner,
                     "CREATE FUNCTION heavy(IN v INTEGER) RETURNS INTEGER\nBEGIN\n  DECLARE r INTEGER;\n"
                     "  EXECUTE IMMEDIATE 'INSERT INTO t (n) VALUES (?)' USING v;\n  SET r = heavy(v + 1);\n"
                     "  RETURN r;\nEND"),
              "rows affected: 0\n");
    Forever = Procedural(Runner, "SCRIPT\nBEGIN\n  DECLARE r INTEGER;\n  SET r = heavy(1);\nEND");
    Triggers = Result(Runner, "INSERT INTO u (n) VALUES (1)");
    After = Result(Runner, "SELECT COUNT(*) AS c FROM u");
  });
  ExpectRefused(Forever, StackRefused, NestingRefused);
  ExpectRefused(Triggers, StackRefused, NestingRefused);
  EXPECT_EQ(After, "c\n0\n");
}

}  // namespace
}  // namespace orv::test
