/*
 * Exercises jobs through the session manager: who may start, change or drop one, what stays in a
 * session's memory and what reaches the configuration file. StartJob takes a job under an
 * exclusive lock, and StopJob gives it up while reporting success, or a failure with the number of
 * retries allowed. Tests compare three views of the result: the job object in a session, the bytes
 * of the configuration file and what a second session sees. ErrorOf turns a raised error into
 * text, with "no error" for none. Where child processes take part, each Tell in the child pairs
 * with an Expect in the parent, and each Await with a Go.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "catalog/orvjob.h"
#include "core/orvstrings.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::ReadBytes;

using ConfigDDLJobs = test::ConfigDDLTest;
using JobScheduling = test::ConfigDDLTest;

// Looks the job up in the given session's own configuration, so the enabled, in-progress and retry
// values read through it are those of that session and may differ from another's.
TORVJob* JobOf(TORVLocalSessionManager& Session, const TORVString& Name) {
  return static_cast<TORVJob*>(Session.GetConfig()->GetJobs().FindByName(Name, true));
}

// Gathers the names into a set, so expectations do not depend on the order in which jobs are
// chosen.
std::set<std::string> ToExecute(TORVLocalSessionManager& Session, const TORVString& Category) {
  TORVStringsList Names;
  Session.GetJobsToExecute(Names, Category, false);
  std::set<std::string> Result;
  for (int32_t I = 0; I < Names.GetCount(); ++I) Result.insert(StringToUtf8(Names.GetStrings(I)));
  return Result;
}

// Compared with the whole error text, so it fits only tests whose contested job is named j.
const std::string Locked = "300 Cannot lock the job j in the configuration ORVConfig for exclusive access";

// ---------------------------------------------------------------------------
// DDL of jobs

TEST_F(ConfigDDLJobs, AStartedJobRefusesAlterDropRenameAndResetInEverySessionAndProcess) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateJob(*Admin, u"j");
  // Each statement takes its session as a parameter, so the same list serves twice: against a
  // started job, where all must be refused, and against an idle one, where all must succeed.
  const std::vector<std::pair<std::string, std::function<void(TORVLocalSessionManager&)>>> Statements = {
      {"alter", [](auto& S) { test::AlterJob(S, u"j", [](TORVJob& J) { J.SetDescription(u"changed"); }); }},
      {"drop", [](auto& S) { S.DropJob(u"j"); }},
      {"rename", [](auto& S) { S.RenameJob(u"j", u"k"); }},
      {"reset", [](auto& S) { S.ResetJob(u"j"); }},
  };
  // A refusal must also leave no trace: no configuration update still open in the refused session,
  // and the file unchanged byte for byte. The bytes are read once before the loop, so every
  // statement is held to the same starting state.
  auto ExpectRefused = [&](TORVLocalSessionManager& Other) {
    const std::string Before = ReadBytes(ConfigFile());
    for (const auto& [What, Run] : Statements) {
      SCOPED_TRACE(What);
      EXPECT_EQ(ErrorOf([&] { Run(Other); }), Locked);
      EXPECT_FALSE(Other.GetConfigManager()->GetUpdating());
      EXPECT_EQ(ReadBytes(ConfigFile()), Before);
    }
    EXPECT_EQ(ErrorOf([&] { Other.StartJob(u"j"); }), Locked);
  };

  // Started by another session of this process.
  TORVLocalSessionManager* Scheduler = LoggedIn(u"Scheduler");
  Scheduler->StartJob(u"j");
  ExpectRefused(*Admin);
  // Stopped as failed with five retries allowed, so one failure does not disable the job. The stop
  // must come before the child process starts, because the child needs the same lock.
  Scheduler->StopJob(u"j", false, 5);

  // Started in another process.
  const TORVString Path = FolderName();
  // The child reports only after its StartJob has succeeded and then waits inside its session, so
  // the parent's statements run while the other process holds the job.
  test::ChildProcess Child([Path](test::ChildProcess& Self) {
    test::InChildSession(Path, u"Scheduler", [&Self](TORVLocalSessionManager& Session) {
      Session.StartJob(u"j");
      Self.Tell('s');
      Self.Await();
    });
  });
  ASSERT_EQ(Child.Expect(), 's');
  ExpectRefused(*Admin);
  Child.Go();
  EXPECT_EQ(Child.Finish(), 0);

  // Idle again: each statement goes through, and a dropped job's lock is
  // given back with it.
  for (const auto& [What, Run] : Statements) {
    SCOPED_TRACE(What);
    // The alter step uses the j that is still there from the start and drops it afterwards. Every
    // later step therefore creates j anew: drop removes it itself, rename leaves k to be dropped,
    // and reset leaves j.
    if (What != "alter") test::CreateJob(*Admin, u"j");
    EXPECT_EQ(ErrorOf([&] { Run(*Admin); }), "no error");
    if (What == "rename")
      Admin->DropJob(u"k");
    else if (What != "drop")
      Admin->DropJob(u"j");
  }
  EXPECT_EQ(JobsOnDisk(), std::set<std::string>{});
}

TEST_F(ConfigDDLJobs, RenameCarriesTheNewNameIntoTheRoutine) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateJob(*Admin, u"j", u"BEGIN SET STATUS MESSAGE TO 'ran'; END");
  Admin->RenameJob(u"j", u"Nightly Run");
  // A second session reads the text, so the check covers what the rename stored and not just the
  // object in the renaming session.
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  const TORVString Text = JobOf(*Reader, u"Nightly Run")->GetDefinition().GetExpression();
  EXPECT_EQ(StringToUtf8(Text), "JOB \"Nightly Run\" BEGIN SET STATUS MESSAGE TO 'ran'; END");
  // The renamed routine still compiles and runs.
  Sent.clear();
  Admin->ExecuteJob(u"Nightly Run");
  EXPECT_NE(std::find(Sent.begin(), Sent.end(), "ran"), Sent.end());
}

TEST_F(ConfigDDLJobs, ExecuteRunsTheRoutineLoggedAndLeavesTheContextAsItWas) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateJob(*Admin, u"j", u"BEGIN SET STATUS MESSAGE TO 'working'; END",
                  [](TORVJob& J) { J.SetDescription(u"Nightly totals"); });
  test::CreateJob(*Admin, u"bad", u"BEGIN RAISE ERROR CODE 10000 MESSAGE 'job failed'; END");
  TORVEvaluatorContext* Before = Admin->GetEvaluator()->GetContext();
  // Counted beforehand because earlier work may have logged events of its own; only the growth is
  // judged.
  const size_t EventsBefore = test::StoredEvents(*Admin).size();

  EXPECT_EQ(ErrorOf([&] { Admin->ExecuteJob(u"none"); }), "401 The job none does not exist in the configuration ORVConfig");
  // An unknown name is refused before anything is logged, so the count stays the same.
  EXPECT_EQ(test::StoredEvents(*Admin).size(), EventsBefore);

  Sent.clear();
  Admin->ExecuteJob(u"j");
  EXPECT_EQ(Sent, std::vector<std::string>{"working"});
  const std::vector<test::TStoredEvent> Events = test::StoredEvents(*Admin);
  // Exactly one event is added per run; asserted first so that the last event read below is surely
  // this run's.
  ASSERT_EQ(Events.size(), EventsBefore + 1);
  EXPECT_EQ(Events.back().Category, 0);
  EXPECT_EQ(Events.back().FunctionCode, 94);
  EXPECT_EQ(Events.back().ErrorCode, 0);
  EXPECT_EQ(Events.back().Description, "Job: j Description: Nightly totals");
  EXPECT_EQ(Admin->GetEvaluator()->GetContext(), Before);

  EXPECT_EQ(ErrorOf([&] { Admin->ExecuteJob(u"bad"); }).substr(0, 6), "10000 ");
  // The evaluator's context has to be put back on the error path too, not just after a run that
  // succeeds.
  EXPECT_EQ(Admin->GetEvaluator()->GetContext(), Before);
  // Nothing of the configuration stays locked: another session changes it.
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  EXPECT_EQ(ErrorOf([&] { Other->DropJob(u"bad"); }), "no error");
}

TEST_F(ConfigDDLJobs, EnablingAndDisablingStayInTheSessionAndUnknownJobsAreNotEnabled) {
  TORVLocalSessionManager* Admin = Watched();
  // Asking about an unknown job answers false without an error, whereas enabling one raises error
  // 401, as the end of the test shows.
  EXPECT_FALSE(Admin->JobEnabled(u"j"));
  Sent.clear();
  Admin->DisableJobs();
  Admin->EnableJobs();
  EXPECT_TRUE(Sent.empty());

  test::CreateJob(*Admin, u"j");
  test::CreateJob(*Admin, u"k");
  // The job was created as j and is found as J: names match without regard to case.
  EXPECT_TRUE(Admin->JobEnabled(u"J"));
  const std::string Before = ReadBytes(ConfigFile());
  Sent.clear();
  Admin->DisableJobs();
  EXPECT_EQ(Sent, (std::vector<std::string>{"The job j was disabled successfully", "The job k was disabled successfully"}));
  EXPECT_FALSE(Admin->JobEnabled(u"j"));
  EXPECT_EQ(ToExecute(*Admin, u""), std::set<std::string>{});
  Admin->EnableJob(u"k");
  EXPECT_EQ(ToExecute(*Admin, u""), std::set<std::string>{"k"});
  // Both the mass disabling and the single enabling left the file untouched, so the flags live in
  // the session's memory alone.
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  // Another session schedules its own way.
  EXPECT_TRUE(LoggedIn(u"Other")->JobEnabled(u"j"));
  // The session's "Jobs" table shows the change once the statement has
  // marked it for reload.
  EXPECT_EQ(test::ConfigTableColumn(*Admin, u"Jobs", u"Enabled"), (std::vector<std::string>{"FALSE", "TRUE"}));
  // The flag changes at once, but the table keeps its old rows, FALSE for j and TRUE for k, until
  // ResetJobsTable marks it for reload.
  Admin->DisableJob(u"k");
  EXPECT_EQ(test::ConfigTableColumn(*Admin, u"Jobs", u"Enabled"), (std::vector<std::string>{"FALSE", "TRUE"}));
  Admin->ResetJobsTable();
  EXPECT_EQ(test::ConfigTableColumn(*Admin, u"Jobs", u"Enabled"), (std::vector<std::string>{"FALSE", "FALSE"}));
  EXPECT_EQ(ErrorOf([&] { Admin->EnableJob(u"none"); }), "401 The job none does not exist in the configuration ORVConfig");
}

// ---------------------------------------------------------------------------
// Scheduling

TEST_F(JobScheduling, AnEmptyCategoryMatchesEveryJobAndAJobWithoutOneIsChosenOnlyThen) {
  TORVLocalSessionManager* Admin = Watched();
  test::CreateJob(*Admin, u"a", u"BEGIN END", [](TORVJob& J) { J.SetRunCategory(u"Nightly"); });
  test::CreateJob(*Admin, u"b");
  test::CreateJob(*Admin, u"c", u"BEGIN END", [](TORVJob& J) { J.SetRunCategory(u"NIGHTLY"); });
  test::CreateJob(*Admin, u"d", u"BEGIN END", [](TORVJob& J) { J.SetRunCategory(u"Hourly"); });
  // Out of its date window.
  test::CreateJob(*Admin, u"e", u"BEGIN END", [](TORVJob& J) { J.SetEndDate(1); });
  EXPECT_EQ(ToExecute(*Admin, u""), (std::set<std::string>{"a", "b", "c", "d"}));
  // Categories compare without regard to case: "nightly" picks a, stored as "Nightly", and c,
  // stored as "NIGHTLY". Job b has no category and so is left out here, though the empty category
  // above included it.
  EXPECT_EQ(ToExecute(*Admin, u"nightly"), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(ToExecute(*Admin, u"Weekly"), std::set<std::string>{});
  // A started job is not chosen again; one run once is not due again.
  Admin->StartJob(u"a");
  EXPECT_EQ(ToExecute(*Admin, u"Nightly"), (std::set<std::string>{"c"}));
  Admin->StopJob(u"a", true, 0);
  EXPECT_EQ(ToExecute(*Admin, u"Nightly"), (std::set<std::string>{"c"}));
  // RESET JOB makes it due again.
  Sent.clear();
  Admin->ResetJob(u"a");
  EXPECT_EQ(Sent, std::vector<std::string>{"The job a was reset successfully"});
  EXPECT_EQ(ToExecute(*Admin, u"Nightly"), (std::set<std::string>{"a", "c"}));
}

TEST_F(JobScheduling, FailuresBeyondTheRetriesDisableTheJobAndAnyUpdateOfTheSessionClearsTheCounts) {
  TORVLocalSessionManager* Scheduler = Watched();
  test::CreateJob(*Scheduler, u"j");
  test::CreateJob(*Scheduler, u"ok");
  // One failed run with two retries allowed. The job must be idle again after each failure, or the
  // next StartJob could not take it.
  auto FailOnce = [&](const TORVString& Name) {
    Scheduler->StartJob(Name);
    Scheduler->StopJob(Name, false, 2);
    EXPECT_FALSE(JobOf(*Scheduler, Name)->GetInProgress());
  };
  struct TAfter {
    bool Enabled;
    int32_t Retries;
  };
  // With two retries allowed, the first and second failures only raise the count to 1 and 2. The
  // third goes beyond the limit, so the job is disabled and its count returns to 0.
  for (const TAfter Expected : {TAfter{true, 1}, TAfter{true, 2}, TAfter{false, 0}}) {
    FailOnce(u"j");
    EXPECT_EQ(JobOf(*Scheduler, u"j")->GetEnabled(), Expected.Enabled);
    EXPECT_EQ(JobOf(*Scheduler, u"j")->GetRunRetries(), Expected.Retries);
  }
  EXPECT_EQ(ToExecute(*Scheduler, u""), std::set<std::string>{"ok"});

  // As the scheduling session keeps it: another job's successful run
  // writes the configuration, which clears every job's count, so a job
  // failing between successes of others is never disabled.
  Scheduler->EnableJob(u"j");
  // Each round brings j to a count of 2, the most it may reach while enabled. If the successful
  // run of ok did not clear it, the first failure of the second round would be the third in a row
  // and disable j.
  for (int32_t Round = 0; Round < 5; ++Round) {
    FailOnce(u"j");
    FailOnce(u"j");
    Scheduler->ResetJob(u"ok");
    Scheduler->StartJob(u"ok");
    Scheduler->StopJob(u"ok", true, 2);
    EXPECT_EQ(JobOf(*Scheduler, u"j")->GetRunRetries(), 0);
    EXPECT_TRUE(JobOf(*Scheduler, u"j")->GetEnabled());
  }
}

TEST_F(JobScheduling, ASuccessfulStopStoresTheLastRunAndAFailedWriteLeavesTheJobIdleAndUnlocked) {
  TORVLocalSessionManager* Scheduler = Watched();
  test::CreateJob(*Scheduler, u"j");
  Scheduler->StartJob(u"j");
  Scheduler->StopJob(u"j", true, 0);
  const int64_t LastRun = JobOf(*Scheduler, u"j")->GetLastRun();
  EXPECT_NE(LastRun, 0);
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  // The reader logged in after the stop, so an equal value shows that the last run was written to
  // the configuration.
  EXPECT_EQ(JobOf(*Reader, u"j")->GetLastRun(), LastRun);
  EXPECT_NE(test::ConfigTableColumn(*Reader, u"Jobs", u"LastRun"), std::vector<std::string>{"NULL"});
  FreeSession(Reader);

  // Sets the last run back to 0, so that the check after the failed stop can tell an undone change
  // from the value of the earlier run.
  Scheduler->ResetJob(u"j");
  const std::string Before = ReadBytes(ConfigFile());
  Scheduler->StartJob(u"j");
  // Armed only after StartJob, so the fault meets the write that StopJob makes.
  Engine->Faults().FailNext(test::fkWrite, 1);
  EXPECT_NE(ErrorOf([&] { Scheduler->StopJob(u"j", true, 0); }), "no error");
  Engine->Faults().Clear();
  EXPECT_EQ(ReadBytes(ConfigFile()), Before);
  EXPECT_FALSE(Scheduler->GetConfigManager()->GetUpdating());
  EXPECT_FALSE(JobOf(*Scheduler, u"j")->GetInProgress());
  EXPECT_EQ(JobOf(*Scheduler, u"j")->GetLastRun(), 0);
  // Nobody holds the job: another session starts it, and then this one
  // is refused as any other.
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  EXPECT_EQ(ErrorOf([&] { Other->StartJob(u"j"); }), "no error");
  EXPECT_EQ(ErrorOf([&] { Scheduler->StartJob(u"j"); }), Locked);
  Other->StopJob(u"j", true, 0);
  // Besides proving the lock free, this leaves the job started by Scheduler, which the next part
  // needs for its stop.
  EXPECT_EQ(ErrorOf([&] { Scheduler->StartJob(u"j"); }), "no error");

  // The update cannot even begin (another program has damaged the file):
  // the job is given up all the same.
  const std::string Good = ReadBytes(ConfigFile());
  // Same length as before but every byte replaced, so the configuration cannot be read when the
  // update begins.
  test::WriteBytes(ConfigFile(), std::string(Good.size(), '\x5a'));
  EXPECT_NE(ErrorOf([&] { Scheduler->StopJob(u"j", true, 0); }), "no error");
  test::WriteBytes(ConfigFile(), Good);
  EXPECT_FALSE(JobOf(*Scheduler, u"j")->GetInProgress());
  // A start from another session succeeds only if the failed stop really released the lock, not
  // merely cleared the in-progress flag.
  EXPECT_EQ(ErrorOf([&] { Other->StartJob(u"j"); }), "no error");
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(JobScheduling, TwoProcessesStartingTheSameJobsInOppositeOrdersStartEachOnce) {
  TORVLocalSessionManager* Admin = Watched();
  constexpr int32_t Count = 10;
  std::vector<TORVString> Names;
  for (int32_t I = 0; I < Count; ++I) {
    Names.push_back(u"j" + IntToString(I));
    test::CreateJob(*Admin, Names.back());
  }
  const TORVString Path = FolderName();
  std::vector<std::unique_ptr<test::ChildProcess>> Children;
  // One child walks the names forwards and the other backwards, so they meet in the middle and
  // contend for the same jobs there.
  for (const bool Reversed : {false, true}) {
    std::vector<TORVString> Order = Names;
    if (Reversed) std::reverse(Order.begin(), Order.end());
    Children.push_back(std::make_unique<test::ChildProcess>([Path, Order](test::ChildProcess& Self) {
      int Started = 0;
      test::InChildSession(Path, u"Scheduler", [&](TORVLocalSessionManager& Session) {
        Self.Tell('r');
        Self.Await();
        for (const TORVString& Name : Order) {
          // Error 300 means the other process already holds the job and is expected; any other
          // error is thrown on and ends the child's work.
          const std::string Error = ErrorOf([&] { Session.StartJob(Name); });
          if (Error == "no error")
            ++Started;
          else if (Error.substr(0, 4) != "300 ")
            throw std::runtime_error(Error);
        }
        // Both hold what they started until both are through.
        Self.Tell('d');
        Self.Await();
      });
      // Apart from the harness's failure statuses.
      ::_exit(10 + Started);
    }));
  }
  // Each step is a loop of its own over both children. Both are logged in before either may start
  // jobs, and both have finished trying before either may leave; a child leaving early would free
  // its locks, and its jobs could be started and counted twice.
  for (auto& Child : Children) ASSERT_EQ(Child->Expect(), 'r');
  for (auto& Child : Children) Child->Go();
  for (auto& Child : Children) ASSERT_EQ(Child->Expect(), 'd');
  for (auto& Child : Children) Child->Go();
  int Total = 0;
  for (auto& Child : Children) {
    const int Status = Child->Finish();
    ASSERT_GE(Status, 10);
    // The exit status carries the number of started jobs plus 10. For example, statuses 14 and 16
    // stand for 4 and 6 jobs, together the 10 that exist; a higher total would mean a job started
    // twice, a lower one a job that neither got.
    Total += Status - 10;
  }
  EXPECT_EQ(Total, Count);
  // Their sessions gave every lock back.
  for (const TORVString& Name : Names) EXPECT_EQ(ErrorOf([&] { Admin->StartJob(Name); }), "no error");
}

}  // namespace
}  // namespace orv
