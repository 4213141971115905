#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "core/orvcommon.h"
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

// A grouped SELECT walks t in one execution, keeping t's read lock across
// its rows and giving it back at a bound, while another session appends
// rows of a group of their own, each insert waiting on that lock. Every
// result holds the rows t started with and, of the appended ones, some
// first ones in order (what a walk taking the lock at each row could see),
// and some walk sees rows appended after it began: the writer got in
// before the walk ended.
TEST_F(DataChangeConcurrencyTest, GroupedWalkBesideAnAppendingSessionSeesAPrefixOfItsRows) {
  constexpr int32_t Start = 1000;
  constexpr int32_t Groups = 4;
  constexpr int32_t MaxAppended = 2000;
  std::vector<TRow> Fill;
  for (int32_t A = 1; A <= Start; ++A) Fill.push_back({A, A % Groups + 1});
  Database->StartTransaction({u"t"}, 1000);
  InsertRows(*Database, Fill);
  Database->Commit(false, false);
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  std::atomic<int32_t> Appended{0};
  std::atomic<bool> Stop{false};
  // The writer appends only while a walk runs: free to run ahead, it could
  // append all its rows between walks when the threads are scheduled
  // unevenly, and no walk would see a row arrive.
  std::atomic<bool> Walking{false};
  std::string WriterFailure;
  std::thread Writer([&] {
    try {
      std::unique_ptr<TORVCursor> Cursor(OtherDatabase->OpenTable(u"", u"t", false, false));
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      for (int32_t A = Start + 1; A <= Start + MaxAppended && !Stop; ++A) {
        while (!Walking && !Stop) std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (Stop) break;
        Cursor->InitializeRow(*Row);
        Row->GetValues()->GetItems(1)->SetAsInteger(A);
        Row->GetValues()->GetItems(2)->SetAsInteger(0);
        // Counted before the insert: a walk may see the row as soon as the
        // insert writes it, before the insert returns.
        Appended = A - Start;
        Cursor->Insert(*Row);
      }
    } catch (const std::exception& E) {
      WriterFailure = E.what();
    }
  });
  // A failed assertion below still stops the writer and takes it back.
  const TORVScopeExit JoinWriter([&] {
    Stop = true;
    if (Writer.joinable()) Writer.join();
  });
  // b, COUNT(*) and SUM(a) of the rows t started with, by group.
  std::map<int32_t, std::pair<int64_t, int64_t>> Started;
  for (const TRow& Row : Fill) {
    Started[*Row.B].first += 1;
    Started[*Row.B].second += Row.A;
  }
  bool SeenDuringWalk = false;
  TORVStatementManager* Statement = Database->PrepareStatement(u"SELECT b, COUNT(*), SUM(a) FROM t GROUP BY b");
  // Walks until one sees a row arrive: on a loaded machine the writer may
  // sleep through hundreds of short walks before it is scheduled in one.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int32_t Walk = 0; !SeenDuringWalk && std::chrono::steady_clock::now() < Deadline; ++Walk) {
    const int32_t Before = Appended;
    Walking = true;
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    Walking = false;
    ASSERT_NE(Cursor, nullptr);
    std::map<int32_t, std::pair<int64_t, int64_t>> Seen;
    for (const std::string& Line : Rows(*Cursor)) {
      int32_t B = 0;
      long long Count = 0;
      long long Sum = 0;
      ASSERT_EQ(std::sscanf(Line.c_str(), "%d,%lld,%lld", &B, &Count, &Sum), 3) << Line;
      Seen[B] = {Count, Sum};
    }
    // The appended group's rows are the first Count ones: a = Start + 1 on.
    const int64_t Count = Seen.count(0) != 0 ? Seen[0].first : 0;
    if (Count > 0) {
      EXPECT_EQ(Seen[0].second, Count * Start + Count * (Count + 1) / 2) << "walk " << Walk;
      Seen.erase(0);
    }
    EXPECT_EQ(Seen, Started) << "walk " << Walk;
    EXPECT_LE(Count, static_cast<int64_t>(Appended));
    SeenDuringWalk = Count > Before;
  }
  Stop = true;
  Writer.join();
  Database->FreeStatementManager(Statement);
  OtherDatabase->Close(false);
  EXPECT_EQ(WriterFailure, "");
  EXPECT_TRUE(SeenDuringWalk) << "no row appended while a walk ran";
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
