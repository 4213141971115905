#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverjobs.h"
#include "net/orvserversessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvconfigrows.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

// The life of every job session the host heard of: open, log in, log out,
// close, in that order and once each; and never two runs of one job at
// the same time.
class TJobLedger {
 public:
  void Event(TORVServerSessionManagerEventType Type, TORVServerSessionManager* Session) {
    if (dynamic_cast<TORVServerJobSessionManager*>(Session) == nullptr) return;
    const std::string Job = StringToUtf8(Session->GetName());
    std::lock_guard<std::mutex> Guard(FLock);
    int32_t& Step = FSteps[Session];
    const int32_t Expected[] = {meOpen, meLogin, meLogout, meClose};
    if (Step > 3 || Expected[Step] != Type) ++FFaults;
    ++Step;
    if (Type == meOpen) {
      if (!FRunning.insert(Job).second) ++FFaults;
      ++FRuns[Job];
    } else if (Type == meClose) {
      FRunning.erase(Job);
      FSteps.erase(Session);
    }
  }
  int32_t Faults() {
    std::lock_guard<std::mutex> Guard(FLock);
    return FFaults;
  }
  int32_t StillOpen() {
    std::lock_guard<std::mutex> Guard(FLock);
    return static_cast<int32_t>(FSteps.size());
  }
  int32_t Runs(const std::string& Job) {
    std::lock_guard<std::mutex> Guard(FLock);
    return FRuns[Job];
  }

 private:
  std::mutex FLock;
  std::map<TORVServerSessionManager*, int32_t> FSteps;
  std::set<std::string> FRunning;
  std::map<std::string, int32_t> FRuns;
  int32_t FFaults = 0;
};

// Jobs due every minute, two of them always failing, run while a test
// clock steps through the minutes and the host switches jobs on and off
// at random; the engine closes while runs may be under way. Every run's
// session goes through its whole life once, no job runs twice at a time,
// the close does not hang and leaves no session open.
using ServerJobsStress = test::TempFolderTest;

TEST_F(ServerJobsStress, RunsWhileTheHostSwitchesJobsAndTheServerCloses) {
  test::TWatchdog Watchdog("the server jobs stress test", std::chrono::seconds(240));
  const uint32_t Seed = test::TestSeed(73116);
  int32_t Date = 0;
  ASSERT_TRUE(MakeDate({2026, 6, 15}, Date, false));
  std::atomic<int64_t> Now{Date * MSecsPerDay + 12 * 3600000LL};
  TJobLedger Ledger;
  auto Engine = CreateEngineManager<TORVServerEngineManager>();
  Engine->GetSettings().SetConfigPath(FolderName());
  Engine->SetAddress(u"127.0.0.1");
  Engine->SetPort(0);
  Engine->SetRunJobs(true);
  Engine->SetJobRunRetries(2);
  Engine->SetJobClock([&Now] { return Now.load(); });
  Engine->SetOnSessionManagerEvent([&Ledger](TORVServerSessionManagerEventType Type,
                                             TORVServerSessionManager* Session) { Ledger.Event(Type, Session); });
  Engine->Open();

  const std::vector<std::string> Jobs = {"a", "b", "c", "d", "bad1", "bad2"};
  {
    auto* Admin = CreateSessionManager<TORVLocalSessionManager>(Engine.get(), false, true);
    Admin->Open(u"Stress:1", u"Admin", u"");
    Admin->Login(test::AdminName, test::AdminPassword);
    for (const std::string& Job : Jobs) {
      const std::string Body =
          Job.rfind("bad", 0) == 0 ? "BEGIN RAISE ERROR CODE 10000 MESSAGE 'failed'; END" : "BEGIN END";
      test::ConfigRows(*Admin, "CREATE JOB \"" + Job +
                                   "\" RUN AS \"Administrator\" FROM DATE '2026-01-01' TO DATE '2026-12-31' "
                                   "EVERY 1 MINUTES BETWEEN TIME '00:00' AND TIME '23:59:59' " + Body);
    }
    FreeSessionManager(Admin);
  }

  std::atomic<bool> Stepping{true};
  std::atomic<int32_t> Failures{0};
  std::thread Switcher([&] {
    std::mt19937 Random(Seed);
    while (Stepping) {
      const TORVString Job = Utf8ToString(Jobs[Random() % Jobs.size()]);
      try {
        switch (Random() % 4) {
          case 0: Engine->DisableJob(Job); break;
          case 1: Engine->EnableJob(Job); break;
          case 2: Engine->JobEnabled(Job); break;
          default: Engine->EnableJobs(); break;
        }
      } catch (const std::exception& E) {
        ADD_FAILURE() << E.what() << " (seed " << Seed << ")";
        ++Failures;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(Random() % 5));
    }
  });
  constexpr int32_t Minutes = 20;
  for (int32_t Minute = 0; Minute < Minutes; ++Minute) {
    // Most minutes let the runs of the last one end first, so that jobs
    // are due again; the others step while runs are under way.
    if (Minute % 4 != 3) test::WaitUntil([&] { return Engine->GetJobThreads()->GetCount() == 0; });
    Now += 60000;
    for (int32_t Pass = 0; Pass < 2; ++Pass) {
      const int64_t Before = Engine->GetJobMonitorPasses();
      Engine->WakeJobMonitor();
      if (!test::WaitUntil([&] { return Engine->GetJobMonitorPasses() > Before; }, 4 * test::WireWaitMs)) {
        ADD_FAILURE() << "the monitor stopped passing (seed " << Seed << ")";
        ++Failures;
      }
    }
  }
  Stepping = false;
  Switcher.join();
  Engine->EnableJobs();
  Now += 60000;
  Engine->WakeJobMonitor();
  Engine->Close();

  EXPECT_EQ(Failures, 0) << "seed " << Seed;
  EXPECT_EQ(Ledger.Faults(), 0) << "seed " << Seed;
  EXPECT_EQ(Ledger.StillOpen(), 0) << "seed " << Seed;
  int32_t Runs = 0;
  for (const std::string& Job : Jobs) {
    Runs += Ledger.Runs(Job);
    // A job that succeeds runs at most once in each minute the clock
    // showed; one that fails is due again at once, until it is disabled.
    if (Job.rfind("bad", 0) != 0) {
      EXPECT_LE(Ledger.Runs(Job), Minutes + 2) << Job << " (seed " << Seed << ")";
    }
  }
  EXPECT_GT(Runs, 0) << "seed " << Seed;
  Engine.reset();
}

}  // namespace
}  // namespace orv
