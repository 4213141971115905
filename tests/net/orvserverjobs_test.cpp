#include "net/orvserverjobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "core/orvthread.h"
#include "net/orvserverdispatch.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvconfigrows.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/net/orvservertest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwiresql.h"

namespace orv {
namespace {

using test::ConfigRows;
using test::ErrorOf;
using test::WaitUntil;

int32_t Day(int32_t Year, int32_t Month, int32_t DayOfMonth) {
  int32_t Date = 0;
  EXPECT_TRUE(MakeDate({Year, Month, DayOfMonth}, Date, false));
  return Date;
}

constexpr int64_t Minute = 60000;
// Noon of 2026-06-15, the test clock's start.
const int64_t Noon = Day(2026, 6, 15) * MSecsPerDay + 12 * 60 * Minute;

// What the host heard of one job session.
struct TJobEvent {
  TORVServerSessionManagerEventType Type;
  std::string Job;
  std::string User;  // the current user at meLogin
};

// A server engine on a fresh folder running jobs on a test clock, and an
// Administrator's client session in the same process to create, disable
// and read jobs with; or the test server, whose clients send the same
// statements over the wire.
class ServerJobsTest : public test::TempFolderTest {
 protected:
  void TearDown() override {
    CloseEngine();
    test::TempFolderTest::TearDown();
  }

  // Configure sees the engine before it opens.
  void OpenEngine(const std::function<void(TORVServerEngineManager&)>& Configure = {}) {
    OwnEngine = CreateEngineManager<TORVServerEngineManager>();
    Engine = OwnEngine.get();
    Engine->GetSettings().SetConfigPath(FolderName());
    Engine->SetAddress(u"127.0.0.1");
    Engine->SetPort(0);
    Prepare(*Engine);
    if (Configure) Configure(*Engine);
    Engine->Open();
  }
  // The same engine as the test server, which serves clients over the
  // wire (tests/support/orvtestserver.h).
  void OpenWireEngine() {
    Wire = std::make_unique<test::TTestServer>(
        FolderName(), [this](TORVServerEngineManager& Server, TORVServerDispatch&) { Prepare(Server); });
    Engine = &Wire->Engine();
  }

  void CloseEngine() {
    if (Engine == nullptr) return;
    // A closed engine has freed them.
    if (Engine->GetOpened())
      for (TORVServerUserSessionManager*& Session : Clients) FreeSessionManager(Session);
    Clients.clear();
    Engine = nullptr;
    OwnEngine.reset();
    Wire.reset();
  }

  // Jobs on, the test clock, and the host's session events recorded.
  void Prepare(TORVServerEngineManager& Server) {
    Server.SetRunJobs(true);
    Server.WakeJobMonitor();
    Server.WakeJobMonitor();
    Server.SetJobClock([this] { return Now.load(); });
    Server.SetOnSessionManagerEvent([this](TORVServerSessionManagerEventType Type, TORVServerSessionManager* Session) {
      if (dynamic_cast<TORVServerJobSessionManager*>(Session) == nullptr) return;
      const std::string Job = StringToUtf8(Session->GetName());
      const std::string User = Type == meLogin ? StringToUtf8(Session->GetCurrentUserName()) : std::string();
      {
        std::lock_guard<std::mutex> Guard(EventsLock);
        Events.push_back({Type, Job, User});
      }
      if (OnJobEvent) OnJobEvent(Type, Job);
    });
  }

  // A client session of the engine logged in as User.
  TORVServerUserSessionManager& Client(const TORVString& User = test::AdminName,
                                       const TORVString& Password = test::AdminPassword) {
    auto* Session = CreateSessionManager<TORVServerUserSessionManager>(Engine, false, true);
    Clients.push_back(Session);
    Session->Open(u"Client:1", u"Client", u"A client session");
    Session->Login(User, Password);
    return *Session;
  }

  static void Run(TORVServerUserSessionManager& Session, const std::string& Sql) { ConfigRows(Session, Sql); }

  // CREATE JOB Name running as the Administrator from 2026-01-01 to
  // 2026-12-31 with Schedule and Body; the monitor looks at it at once.
  void CreateJob(TORVServerUserSessionManager& Session, const std::string& Name, const std::string& Schedule,
                        const std::string& Body = "BEGIN END", const std::string& RunAs = "Administrator") {
    Run(Session, JobSql(Name, Schedule, Body, RunAs));
    Engine->WakeJobMonitor();
  }
  static std::string JobSql(const std::string& Name, const std::string& Schedule,
                            const std::string& Body = "BEGIN END", const std::string& RunAs = "Administrator") {
    return "CREATE JOB \"" + Name + "\" RUN AS \"" + RunAs + "\" FROM DATE '2026-01-01' TO DATE '2026-12-31' " +
           Schedule + " " + Body + " DESCRIPTION 'Job " + Name + "'";
  }

  // Turns RunJobs on and wakes the monitor for the start-up pass and the
  // next one.
  void RunJobsNow() {
    Engine->SetRunJobs(true);
    Engine->WakeJobMonitor();
    Engine->WakeJobMonitor();
  }

  // Two more passes of the monitor, waking it for each: the second began
  // after the call, so it saw the clock and the jobs as they are now.
  bool Pass() {
    for (int32_t Count = 0; Count < 2; ++Count) {
      const int64_t Before = Engine->GetJobMonitorPasses();
      Engine->WakeJobMonitor();
      if (!WaitUntil([&] { return Engine->GetJobMonitorPasses() > Before; })) return false;
    }
    return true;
  }
  // A pass, then every job thread gone: each run that the pass started
  // has ended and been finished.
  bool Settle() {
    return Pass() && WaitUntil([&] { return Engine->GetJobThreads()->GetCount() == 0; }) && Pass();
  }

  std::vector<TJobEvent> JobEvents() {
    std::lock_guard<std::mutex> Guard(EventsLock);
    return Events;
  }
  // Runs of Job so far (its sessions opened).
  int32_t Runs(const std::string& Job) {
    std::lock_guard<std::mutex> Guard(EventsLock);
    return static_cast<int32_t>(std::count_if(Events.begin(), Events.end(), [&](const TJobEvent& Event) {
      return Event.Type == meOpen && Event.Job == Job;
    }));
  }
  std::vector<test::TServerLogEvent> ServerLog() {
    return test::ServerLogEvents(*Engine->GetLogSessionManager()->GetLogManager());
  }
  int32_t LogCount(int32_t Category, int32_t Function, int32_t Error = -1) {
    const auto Log = ServerLog();
    return static_cast<int32_t>(std::count_if(Log.begin(), Log.end(), [&](const test::TServerLogEvent& Event) {
      return Event.Category == Category && Event.Function == Function && (Error < 0 || Event.Error == Error);
    }));
  }

  TORVServerEngineManager* Engine = nullptr;
  std::unique_ptr<TORVServerEngineManager> OwnEngine;
  std::unique_ptr<test::TTestServer> Wire;
  std::vector<TORVServerUserSessionManager*> Clients;
  std::atomic<int64_t> Now{Noon};
  std::mutex EventsLock;
  std::vector<TJobEvent> Events;
  // Runs on the job's thread for each of its session events.
  std::function<void(TORVServerSessionManagerEventType, const std::string&)> OnJobEvent;
};

TEST_F(ServerJobsTest, AOnceJobRunsOnceAsItsUserLeavingItsEventAndLastRun) {
  OpenEngine();
  TORVServerUserSessionManager& Admin = Client();
  CreateJob(Admin, "j", "ONCE BETWEEN TIME '11:59' AND TIME '12:02'");
  ASSERT_TRUE(WaitUntil([&] { return Runs("j") == 1; }));
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Runs("j"), 1);

  // The host heard the run's session open, log in as the job's user, log
  // out and close, in that order.
  const std::vector<TJobEvent> Heard = JobEvents();
  ASSERT_EQ(Heard.size(), 4u);
  const TORVServerSessionManagerEventType Order[] = {meOpen, meLogin, meLogout, meClose};
  for (size_t Index = 0; Index < 4; ++Index) {
    EXPECT_EQ(Heard[Index].Type, Order[Index]) << Index;
    EXPECT_EQ(Heard[Index].Job, "j");
  }
  EXPECT_EQ(Heard[1].User, "Administrator");

  EXPECT_EQ(ConfigRows(Admin, "SELECT Category, \"User\", SessionName, Description FROM LogEvents "
                              "WHERE \"Function\" = 'Execute Job'"),
            test::TRowLines{"Information|Administrator|j|Job: j Description: Job j"});
  EXPECT_EQ(ConfigRows(Admin, "SELECT LastRun FROM Jobs WHERE Name = 'j'"),
            test::TRowLines{"2026-06-15 12:00"});
  EXPECT_EQ(LogCount(2, fcExecuteJob), 0);
}

TEST_F(ServerJobsTest, WithoutATestClockTheScheduleReadsTheLocalTime) {
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetJobClock({}); });
  TORVServerUserSessionManager& Admin = Client();
  Run(Admin, "CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2000-01-01' TO DATE '2999-12-31' ONCE "
             "BETWEEN TIME '00:00' AND TIME '23:59:59' BEGIN END");
  ASSERT_TRUE(WaitUntil([&] { return Runs("j") == 1; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("j"), 1);
}

TEST_F(ServerJobsTest, AnEveryMinuteJobRunsOnceInEachMinute) {
  OpenEngine();
  TORVServerUserSessionManager& Admin = Client();
  CreateJob(Admin, "j", "EVERY 1 MINUTES BETWEEN TIME '00:00' AND TIME '23:59:59'");
  ASSERT_TRUE(WaitUntil([&] { return Runs("j") == 1; }));
  ASSERT_TRUE(Settle());
  Now += 30000;
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("j"), 1) << "ran again in the same minute";
  Now += 31000;
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("j"), 2) << "the next minute";
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("j"), 2);
}

TEST_F(ServerJobsTest, AnAtServerStartJobRunsOnceFromTheFirstCheck) {
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetRunJobs(false); });
  CreateJob(Client(), "start", "AT SERVER START BETWEEN TIME '00:00' AND TIME '23:59:59'");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("start"), 0);
  CloseEngine();

  OpenEngine();
  ASSERT_TRUE(WaitUntil([&] { return Runs("start") == 1; }));
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("start"), 1);
}

TEST_F(ServerJobsTest, RunJobsFalseRunsNothingUntilItIsSet) {
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetRunJobs(false); });
  CreateJob(Client(), "j", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'");
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("j"), 0);
  RunJobsNow();
  ASSERT_TRUE(WaitUntil([&] { return Runs("j") == 1; }));
}

TEST_F(ServerJobsTest, OnlyJobsOfTheRunCategoryRun) {
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetJobRunCategory(u"Nightly"); });
  TORVServerUserSessionManager& Admin = Client();
  CreateJob(Admin, "other", "ONCE BETWEEN TIME '11:00' AND TIME '13:00' CATEGORY 'Weekly'");
  CreateJob(Admin, "none", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'");
  CreateJob(Admin, "mine", "ONCE BETWEEN TIME '11:00' AND TIME '13:00' CATEGORY 'nightly'");
  ASSERT_TRUE(WaitUntil([&] { return Runs("mine") == 1; }));
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("other"), 0);
  EXPECT_EQ(Runs("none"), 0);
}

TEST_F(ServerJobsTest, TwoDueJobsRunAtOnce) {
  // Each run waits in its login, up to a limit, until both runs are there:
  // run one after the other, the first would give up waiting.
  std::mutex Lock;
  std::condition_variable Changed;
  int32_t LoggedIn = 0;
  std::atomic<int32_t> Together{0};
  OnJobEvent = [&](TORVServerSessionManagerEventType Type, const std::string&) {
    if (Type != meLogin) return;
    std::unique_lock<std::mutex> Guard(Lock);
    ++LoggedIn;
    Changed.notify_all();
    if (Changed.wait_for(Guard, std::chrono::milliseconds(test::WireWaitMs), [&] { return LoggedIn >= 2; }))
      ++Together;
  };
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetRunJobs(false); });
  TORVServerUserSessionManager& Admin = Client();
  CreateJob(Admin, "a", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'");
  CreateJob(Admin, "b", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'");
  RunJobsNow();
  ASSERT_TRUE(WaitUntil([&] { return Runs("a") == 1 && Runs("b") == 1; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Together, 2);
}

// The Jobs rows of disabled jobs without a next run, and of enabled jobs
// with one.
const char* const DisabledWithoutNextRun = "SELECT Name FROM Jobs WHERE NOT Enabled AND NextRun IS NULL";
const char* const EnabledWithNextRun = "SELECT Name FROM Jobs WHERE Enabled AND NextRun IS NOT NULL";

TEST_F(ServerJobsTest, ADisabledJobWaitsForItsEnableAndOnlyAnAdministratorMaySwitchJobs) {
  OpenEngine();
  TORVServerUserSessionManager& Admin = Client();
  // Due only from 12:30 by the test clock, so that it is disabled before
  // it is due.
  CreateJob(Admin, "j", "ONCE BETWEEN TIME '12:30' AND TIME '13:00'");
  Run(Admin, "CREATE USER \"Bob\" PASSWORD 'secret'");
  EXPECT_EQ(ConfigRows(Admin, EnabledWithNextRun), test::TRowLines{"j"});
  Run(Admin, "DISABLE JOB \"j\"");
  EXPECT_FALSE(Engine->JobEnabled(u"j"));
  EXPECT_TRUE(Engine->JobEnabled(u"j") == false && !Engine->JobEnabled(u"none"));
  // The Jobs table shows the scheduler's state, to any session.
  EXPECT_EQ(ConfigRows(Admin, DisabledWithoutNextRun), test::TRowLines{"j"});
  EXPECT_EQ(ConfigRows(Client(), DisabledWithoutNextRun), test::TRowLines{"j"});
  Now += 45 * Minute;
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("j"), 0);

  // A user who is not an administrator cannot enable it, although the
  // server switches jobs on its own session as the System user.
  TORVServerUserSessionManager& Bob = Client(u"Bob", u"secret");
  EXPECT_EQ(ErrorOf([&] { Run(Bob, "ENABLE JOB \"j\""); }),
            "502 Administrator privileges are required to perform this operation (ENABLE JOB j)");
  EXPECT_EQ(ErrorOf([&] { Run(Bob, "ENABLE JOBS"); }),
            "502 Administrator privileges are required to perform this operation (ENABLE JOBS)");
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("j"), 0);
  EXPECT_FALSE(Engine->JobEnabled(u"j"));

  Run(Admin, "ENABLE JOB \"j\"");
  EXPECT_TRUE(Engine->JobEnabled(u"j"));
  EXPECT_EQ(ConfigRows(Admin, EnabledWithNextRun), test::TRowLines{"j"});
  ASSERT_TRUE(WaitUntil([&] { return Runs("j") == 1; }));
}

TEST_F(ServerJobsTest, OverTheWireAOnceJobRunsAndADisabledJobWaitsForEnableJob) {
  OpenWireEngine();
  auto Admin = Wire->LoggedInClient();
  ASSERT_NE(Admin, nullptr);
  const int32_t Configuration = test::OpenWireDatabase(*Admin, u"Configuration");
  ASSERT_NE(Configuration, 0);
  const auto Sql = [&](const std::string& Text) {
    const test::TWireReply Reply = test::ExecuteWireSql(*Admin, Configuration, Utf8ToString(Text));
    EXPECT_EQ(Reply.Code, 0) << Text << ": " << StringToUtf8(Reply.Message());
    Engine->WakeJobMonitor();
  };

  // Due now by the test clock: it runs within a few seconds, once.
  Sql(JobSql("now", "ONCE BETWEEN TIME '11:59' AND TIME '12:02'"));
  // Due only from 12:30, so that it is disabled before it is due.
  Sql(JobSql("later", "ONCE BETWEEN TIME '12:30' AND TIME '13:00'"));
  Sql("DISABLE JOB \"later\"");
  ASSERT_TRUE(WaitUntil([&] { return Runs("now") == 1; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("now"), 1);
  EXPECT_EQ(test::SelectWireRows(*Admin, Configuration,
                                 u"SELECT Category, \"User\", SessionName FROM LogEvents "
                                 u"WHERE \"Function\" = 'Execute Job'"),
            std::vector<std::string>{"Information|Administrator|now"});
  EXPECT_EQ(test::SelectWireRows(*Admin, Configuration, u"SELECT Name, LastRun FROM Jobs ORDER BY Name"),
            (std::vector<std::string>{"later|NULL", "now|2026-06-15 12:00"}));

  // The disabled job is held while it is due.
  EXPECT_FALSE(Engine->JobEnabled(u"later"));
  Now += 45 * Minute;
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("later"), 0);

  Sql("ENABLE JOB \"later\"");
  EXPECT_TRUE(Engine->JobEnabled(u"later"));
  ASSERT_TRUE(WaitUntil([&] { return Runs("later") == 1; }));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("later"), 1);
  EXPECT_EQ(Runs("now"), 1);
  EXPECT_EQ(LogCount(2, fcExecuteJob), 0);
}

TEST_F(ServerJobsTest, AJobThatAlwaysFailsIsDisabledAtItsEleventhFailure) {
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetJobRunRetries(10); });
  TORVServerUserSessionManager& Admin = Client();
  CreateJob(Admin, "bad", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'",
            "BEGIN RAISE ERROR CODE 10000 MESSAGE 'job failed'; END");
  ASSERT_TRUE(WaitUntil([&] { return !Engine->JobEnabled(u"bad"); }, 4 * test::WireWaitMs));
  ASSERT_TRUE(Settle());
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Runs("bad"), 11);
  EXPECT_EQ(LogCount(2, fcExecuteJob, 10000), 11);
  EXPECT_EQ(LogCount(0, fcExecuteJob), 11);
  // Every failed run logged out and closed its session all the same.
  const std::vector<TJobEvent> Heard = JobEvents();
  EXPECT_EQ(std::count_if(Heard.begin(), Heard.end(), [](const TJobEvent& Event) { return Event.Type == meClose; }),
            11);
  EXPECT_EQ(std::count_if(Heard.begin(), Heard.end(), [](const TJobEvent& Event) { return Event.Type == meLogout; }),
            11);
  EXPECT_EQ(ConfigRows(Admin, "SELECT LastRun FROM Jobs WHERE Name = 'bad'"), test::TRowLines{"NULL"});
  // Disabled by its failures, as the Jobs table shows.
  EXPECT_EQ(ConfigRows(Admin, DisabledWithoutNextRun), test::TRowLines{"bad"});
}

TEST_F(ServerJobsTest, AJobWhoseRunUserWasDroppedRunsAsSystem) {
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetRunJobs(false); });
  TORVServerUserSessionManager& Admin = Client();
  Run(Admin, "CREATE USER \"Bob\" PASSWORD 'secret'");
  CreateJob(Admin, "j", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'", "BEGIN END", "Bob");
  Run(Admin, "DROP USER \"Bob\"");
  RunJobsNow();
  ASSERT_TRUE(WaitUntil([&] { return Runs("j") == 1; }));
  ASSERT_TRUE(Settle());
  const std::vector<TJobEvent> Heard = JobEvents();
  ASSERT_EQ(Heard.size(), 4u);
  EXPECT_EQ(Heard[1].User, "System");
  EXPECT_EQ(LogCount(2, fcExecuteJob), 0);
}

TEST_F(ServerJobsTest, AJobStartedElsewhereIsSkippedAndLoggedUntilItIsFree) {
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetRunJobs(false); });
  TORVServerUserSessionManager& Admin = Client();
  CreateJob(Admin, "j", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'");
  // Another scheduler holds the job started.
  Admin.StartJob(u"j");
  RunJobsNow();
  ASSERT_TRUE(WaitUntil([&] { return LogCount(2, fcExecuteJob, 300) >= 1; }));
  ASSERT_TRUE(Pass());
  EXPECT_EQ(Runs("j"), 0);
  Admin.StopJob(u"j", false, 10);
  ASSERT_TRUE(WaitUntil([&] { return Runs("j") == 1; }));

  // A job gone since the listing has no details: logged, and not run.
  TORVString Description = u"left";
  TORVString UserName = u"left";
  EXPECT_FALSE(Engine->GetJobDetails(u"gone", Description, UserName));
  EXPECT_EQ(LogCount(2, fcExecuteJob, 401), 1);
}

TEST_F(ServerJobsTest, ClosingTheServerWaitsForARunningJobAndKeepsItsRun) {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Running = false;
  bool Release = false;
  OnJobEvent = [&](TORVServerSessionManagerEventType Type, const std::string&) {
    if (Type != meLogin) return;
    std::unique_lock<std::mutex> Guard(Lock);
    Running = true;
    Changed.notify_all();
    Changed.wait_for(Guard, std::chrono::milliseconds(4 * test::WireWaitMs), [&] { return Release; });
  };
  OpenEngine();
  CreateJob(Client(), "j", "ONCE BETWEEN TIME '11:00' AND TIME '13:00'");
  {
    std::unique_lock<std::mutex> Guard(Lock);
    ASSERT_TRUE(Changed.wait_for(Guard, std::chrono::milliseconds(test::WireWaitMs), [&] { return Running; }));
  }
  std::atomic<bool> Closed{false};
  std::thread Closer([&] {
    Engine->Close();
    Closed = true;
  });
  // The close is under way and waits: the listener is already closed.
  EXPECT_TRUE(WaitUntil([&] { return !Engine->GetServerSocket().GetOpened(); }));
  EXPECT_FALSE(Closed);
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Release = true;
  }
  Changed.notify_all();
  Closer.join();
  ASSERT_TRUE(Closed);
  const std::vector<TJobEvent> Heard = JobEvents();
  ASSERT_FALSE(Heard.empty());
  EXPECT_EQ(Heard.back().Type, meClose);

  // The run that ended during the close counts: its last run is kept.
  CloseEngine();
  OpenEngine([](TORVServerEngineManager& Server) { Server.SetRunJobs(false); });
  EXPECT_EQ(ConfigRows(Client(), "SELECT LastRun FROM Jobs WHERE Name = 'j'"),
            test::TRowLines{"2026-06-15 12:00"});
}

}  // namespace
}  // namespace orv
