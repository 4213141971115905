// A process killed while it restructures a table: the old table's files are
// only read, so whatever moment the kill hits, the table reads the same rows
// afterwards and verifies clean.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "catalog/orvalterstate.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvtable.h"
#include "tests/eval/orvtablemgralter.h"
#include "tests/eval/orvtablemgrtest.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

using test::TMaintenanceCopy;
using test::TModelRow;
using test::TModelRows;
using test::TTableConnection;

class TableRestructuringProcesses : public test::TableFolderTest {};

TEST_F(TableRestructuringProcesses, AProcessKilledWhileItRestructuresLeavesTheTableWhole) {
  const uint32_t Seed = test::TestSeed(5151);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // Enough rows that a kill lands inside the copy, few enough for a quick
  // run under the sanitizers.
  constexpr int32_t RowCount = 8000;
  TModelRows Rows;
  {
    TTableConnection& Session = NewSession();
    Session.Open(ltExclusive);
    for (int32_t Id = 1; Id <= RowCount; ++Id) {
      const TModelRow Row{Id, test::NumberedName(u"n", Id % 97), RowCount - Id};
      Rows[Session.Insert(Row)] = Row;
    }
    CloseSessions();
  }
  const auto Before = test::FolderBytes(Folder() / "db", false);
  // Kills land at a random moment up to a bound that halves each time the
  // restructuring had already finished: how long it takes depends on the
  // machine and its load, and the test needs kills inside it.
  constexpr int32_t KillsInside = 4;
  constexpr int32_t MaximumKills = 40;
  int32_t BoundMs = 400;
  int32_t Inside = 0;
  int32_t Finished = 0;
  for (int32_t Kill = 0; Inside < KillsInside && Kill < MaximumKills; ++Kill) {
    const bool Optimize = Kill % 2 == 0;
    SCOPED_TRACE(std::string(Optimize ? "optimize" : "alter rows") + ", kill " + std::to_string(Kill));
    int Report[2];
    ASSERT_EQ(::pipe(Report), 0);
    const pid_t Child = ::fork();
    if (Child == 0) {
      ::close(Report[0]);
      int Status = 0;
      try {
        // A process opens files of its own: the parent's handles, shared after
        // the fork, would share the parent's region locks too.
        auto ChildFiles = test::NewSharedOSFileManager();
        TTableConnection Session(ChildFiles.get(), PathName("db"), PathName("orv.lock"));
        Session.Open(ltExclusive);
        TMaintenanceCopy Copy(Session);
        if (!Optimize) {
          AddTestColumn(Copy.Table()->GetColumns(), u"extra", dtInteger);
          Copy.Table()->GetColumns().SetupColumnInformation();
          Copy.SetAlterState({}, {}, {}, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
        }
        Copy.Open();
        const char Started = 's';
        if (::write(Report[1], &Started, 1) != 1) Status = 3;
        const bool Done = Optimize ? Copy.RunOptimize(0) : Copy.RunAlter();
        Copy.Close();
        const char Finished = Done ? 'd' : 'f';
        if (::write(Report[1], &Finished, 1) != 1) Status = 3;
      } catch (...) {
        Status = 2;
      }
      ::_exit(Status);
    }
    ::close(Report[1]);
    char Code = 0;
    ASSERT_EQ(::read(Report[0], &Code, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(Random() % static_cast<uint32_t>(BoundMs)));
    ::kill(Child, SIGKILL);
    int Raw = 0;
    ::waitpid(Child, &Raw, 0);
    if (::read(Report[0], &Code, 1) == 1) {
      ++Finished;
      BoundMs = std::max(BoundMs / 2, 1);
    } else {
      ++Inside;
    }
    ::close(Report[0]);
    EXPECT_TRUE(WIFSIGNALED(Raw) || (WIFEXITED(Raw) && WEXITSTATUS(Raw) == 0));
    EXPECT_TRUE(test::FolderBytes(Folder() / "db", false) == Before);
    TTableConnection& Check = OpenSession();
    EXPECT_EQ(Check.Scan(), Rows);
    const test::TVerifyRun Run = test::VerifyTable(Check, false);
    EXPECT_TRUE(Run.Result && !Run.FoundErrors) << test::Joined(Run.Findings);
    CloseSessions();
    for (const std::string& Name : FilesIn("db"))
      if (Name.rfind("t_new", 0) == 0) std::filesystem::remove(Folder() / "db" / Name);
  }
  EXPECT_EQ(Inside, KillsInside) << Finished << " kills came after the restructuring had finished";
  std::printf("%d kills inside the restructuring, %d after it had finished\n", Inside, Finished);
}

}  // namespace
}  // namespace orv
