#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvdmltest.h"
#include "tests/support/orvchildprocess.h"

namespace orv {
namespace {

using test::DataChangeTest;

class DataChangeConcurrencyTest : public DataChangeTest {
 protected:
  static constexpr int32_t Rounds = 50;
  static constexpr int32_t RowCount = 5;

  // b of every row of Into's t minus its a, which it started from.
  static std::vector<int32_t> Increments(TORVLocalDatabaseManager& Into) {
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", u"t", false, false));
    std::vector<int32_t> Result;
    for (const std::string& Row : Rows(*Cursor)) {
      const size_t Comma = Row.find(',');
      Result.push_back(std::stoi(Row.substr(Comma + 1)) - std::stoi(Row));
    }
    return Result;
  }

  // The run of this session on Into beside another session's run: on a
  // thread of this process or in a forked process.
  std::pair<TIncrementRun, TIncrementRun> RunBeside(TORVLocalDatabaseManager& Into, const TORVString& Name,
                                                    bool InTransaction, bool OtherProcess) {
    TIncrementRun Mine;
    TIncrementRun Theirs;
    if (!OtherProcess) {
      TORVLocalSessionManager* Other = LoggedIn(u"Other");
      TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, Name, Name);
      OtherDatabase->Open(ltShared);
      std::thread Beside([&] { Theirs = RunIncrements(*Other, *OtherDatabase, Rounds, InTransaction, RowCount); });
      Mine = RunIncrements(*Session, Into, Rounds, InTransaction, RowCount);
      Beside.join();
      OtherDatabase->Close(false);
      return {Mine, Theirs};
    }
    test::ChildProcess Child([&](test::ChildProcess& Self) {
      // A child that waits forever on the parent's locks ends instead.
      ::alarm(120);
      auto ChildEngine = test::NewFaultEngine(FolderName());
      TORVLocalSessionManager* ChildSession =
          CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
      ChildSession->Open(u"Tests", u"Child", u"");
      ChildSession->Login(test::AdminName, test::AdminPassword);
      TORVLocalDatabaseManager* ChildDatabase =
          ChildSession->GetDatabaseManager(test::AddDatabase(*ChildSession, Name, Name));
      ChildDatabase->Open(ltShared);
      Self.Tell('r');
      Self.Await();
      const TIncrementRun Run = RunIncrements(*ChildSession, *ChildDatabase, Rounds, InTransaction, RowCount);
      ChildDatabase->Close(false);
      FreeSessionManager(ChildSession);
      if (!Run.Failure.empty()) std::fprintf(stderr, "child: %s\n", Run.Failure.c_str());
      Self.Tell(Run.Failure.empty() ? 'd' : 'f');
      Self.Tell(static_cast<char>(Run.Done));
      Self.Tell(static_cast<char>(Run.Refused));
    });
    EXPECT_EQ(Child.Expect(), 'r');
    Child.Go();
    Mine = RunIncrements(*Session, Into, Rounds, InTransaction, RowCount);
    if (Child.Expect() != 'd') Theirs.Failure = "the child failed";
    Theirs.Done = Child.Expect();
    Theirs.Refused = Child.Expect();
    EXPECT_EQ(Child.Finish(), 0);
    return {Mine, Theirs};
  }
};

// Two sessions add 1 to every b 50 times each, beside each other on threads
// or in two processes. In a transaction on t every execution completes and
// no increment is lost; without one an execution that meets the other's
// change fails with 1005 or 1008 and changes nothing, so every row carries
// exactly the increments of the executions that completed.
TEST_F(DataChangeConcurrencyTest, IncrementsBesideAnotherSessionAreNeverLost) {
  struct TCase {
    bool InTransaction;
    bool OtherProcess;
  };
  const TCase Cases[] = {{true, true}, {false, false}, {false, true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.InTransaction ? "in transactions" : "without transactions") +
                 (Case.OtherProcess ? ", another process" : ", another thread"));
    TORVLocalDatabaseManager& Into = FreshDatabase(RowCount);
    const TORVString Name = Into.GetDatabaseName();
    const auto [Mine, Theirs] = RunBeside(Into, Name, Case.InTransaction, Case.OtherProcess);
    EXPECT_EQ(Mine.Failure, "");
    EXPECT_EQ(Theirs.Failure, "");
    EXPECT_EQ(Mine.Done + Mine.Refused, Rounds);
    EXPECT_EQ(Theirs.Done + Theirs.Refused, Rounds);
    if (Case.InTransaction) {
      EXPECT_EQ(Mine.Refused + Theirs.Refused, 0);
    }
    EXPECT_EQ(Increments(Into), std::vector<int32_t>(RowCount, Mine.Done + Theirs.Done))
        << "refused " << Mine.Refused << " here and " << Theirs.Refused << " there";
    Into.Close(false);
  }
}

// An UPDATE that meets a row another session holds locked fails with 1005
// and writes none of the rows it had changed before it; once the lock is
// gone it changes every row.
TEST_F(DataChangeConcurrencyTest, UpdateMeetingARowLockedElsewhereFailsAndWritesNothing) {
  FillT(RowCount);
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  std::unique_ptr<TORVCursor> Holder(OtherDatabase->OpenTable(u"", u"t", false, false));
  std::unique_ptr<TORVCursorRow> Held = Holder->CreateRow(true);
  Holder->First();
  Holder->Next();
  Holder->Next();
  Holder->GetCurrentRow(*Held, true);
  ASSERT_EQ(Held->GetValues()->GetItems(1)->GetAsInteger(), 3);
  TORVDataChangeManager& Update = Change("UPDATE t SET b = b + 1");
  int32_t Code = 0;
  try {
    Update.Execute();
  } catch (const EORVException& Error) {
    Code = Error.ErrorCode();
  }
  EXPECT_EQ(Code, ORV_ROW_LOCK_ERROR.Code);
  EXPECT_EQ(Increments(*Database), std::vector<int32_t>(RowCount, 0));
  Held.reset();
  Holder.reset();
  OtherDatabase->Close(false);
  ASSERT_TRUE(Update.Execute());
  EXPECT_EQ(Update.GetAffectedRowCount(), RowCount);
  EXPECT_EQ(Increments(*Database), std::vector<int32_t>(RowCount, 1));
}

}  // namespace
}  // namespace orv
