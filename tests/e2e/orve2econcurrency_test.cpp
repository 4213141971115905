// Sessions on threads and in other processes increment rows of one table
// through prepared statements, in transactions, at once; then processes die
// in the middle of a transaction and during their commit's writes. No
// committed increment is ever lost and no session waits on another for
// ever.
//
// ORV_CONCURRENCY_ROUNDS sets the transactions of each session (500 unless
// given), ORV_TEST_SEED the seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/e2e/orve2erunner.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvwatchdog.h"

namespace orv {
namespace {

constexpr int32_t RowCount = 8;
constexpr char16_t DatabaseName[] = u"c";
// A transaction retried this long without committing is stuck on another
// session's locks: a deadlock.
constexpr auto Watchdog = std::chrono::seconds(60);
// A call that never returns is caught here instead, ending the process.
constexpr auto Backstop = std::chrono::seconds(300);

// Committed increments by id (index 0 unused).
using TCounts = std::array<int32_t, RowCount + 1>;

int32_t RoundsPerSession() {
  const char* Given = std::getenv("ORV_CONCURRENCY_ROUNDS");
  return Given != nullptr ? std::atoi(Given) : 500;
}

// A session logged in as the Administrator with the database open, and
// the prepared "UPDATE t SET n = n + 1 WHERE id = k" of each row.
class TClient {
 public:
  TClient(TORVEngineManager* Engine, const TORVString& Name) {
    FSession = CreateSessionManager<TORVLocalSessionManager>(Engine, false, true);
    try {
      FSession->Open(u"Concurrency", Name, u"");
      FSession->Login(test::AdminName, test::AdminPassword);
      FDatabase = static_cast<TORVLocalDatabaseManager*>(FSession->OpenDatabase(DatabaseName, ltShared));
    } catch (...) {
      FreeSessionManager(FSession);
      throw;
    }
  }
  ~TClient() {
    for (TORVStatementManager*& Update : FUpdates)
      if (Update != nullptr) FDatabase->FreeStatementManager(Update);
    TORVDatabaseManager* Database = FDatabase;
    if (Database != nullptr) FSession->CloseDatabase(Database);
    FreeSessionManager(FSession);
  }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  TORVLocalSessionManager& Session() { return *FSession; }
  TORVLocalDatabaseManager& Database() { return *FDatabase; }

  // Sql prepared, run and freed: its result cursor as text, else its
  // affected rows.
  std::string Run(const std::string& Sql) {
    TORVStatementManager* Statement = FDatabase->PrepareStatement(Utf8ToString(Sql));
    std::string Result;
    try {
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      Result = Cursor != nullptr ? test::ResultText(*Cursor) : std::to_string(Statement->GetAffectedRowCount());
    } catch (...) {
      FDatabase->FreeStatementManager(Statement);
      throw;
    }
    FDatabase->FreeStatementManager(Statement);
    return Result;
  }

  // The update of row Id started in a transaction on t and executed, not
  // committed; False when a lock held elsewhere refused it (then nothing is
  // left of the transaction).
  bool Begin(int32_t Id) {
    try {
      FDatabase->StartTransaction({u"t"}, 1000);
    } catch (const EORVException& E) {
      if (E.ErrorCode() == ORV_LOCK_ERROR.Code) return false;
      throw;
    }
    try {
      TORVStatementManager*& Update = FUpdates[static_cast<size_t>(Id)];
      if (Update == nullptr)
        Update = FDatabase->PrepareStatement(Utf8ToString("UPDATE t SET n = n + 1 WHERE id = " + std::to_string(Id)));
      std::unique_ptr<TORVCursor> None(Update->Execute());
      if (Update->GetAffectedRowCount() != 1)
        throw std::runtime_error("the update of " + std::to_string(Id) + " changed " +
                                 std::to_string(Update->GetAffectedRowCount()) + " rows");
    } catch (const EORVException& E) {
      FDatabase->Rollback();
      if (Refusal(E)) return false;
      throw;
    } catch (...) {
      FDatabase->Rollback();
      throw;
    }
    return true;
  }

  // One increment of row Id, committed; False when refused.
  bool Increment(int32_t Id) {
    if (!Begin(Id)) return false;
    try {
      FDatabase->Commit(false, false);
    } catch (const EORVException& E) {
      FDatabase->Rollback();
      if (Refusal(E)) return false;
      throw;
    }
    return true;
  }

  // Rounds increments of random rows, each retried until it commits; the
  // committed ones by row. One that does not commit in the watchdog's time
  // fails as a deadlock.
  TCounts Increments(int32_t Rounds, uint32_t Seed) {
    std::mt19937 Random(Seed);
    std::uniform_int_distribution<int32_t> Row(1, RowCount);
    TCounts Counts{};
    for (int32_t Round = 0; Round < Rounds; ++Round) {
      const int32_t Id = Row(Random);
      Retry([&] { return Increment(Id); }, "transaction " + std::to_string(Round));
      ++Counts[static_cast<size_t>(Id)];
    }
    return Counts;
  }

 // Try until it succeeds; a deadlock when that takes the watchdog's time.
  template <typename TTry>
  static void Retry(TTry Try, const std::string& What) {
    const auto Deadline = std::chrono::steady_clock::now() + Watchdog;
    while (!Try())
      if (std::chrono::steady_clock::now() > Deadline) throw std::runtime_error("deadlock: " + What + " never commits");
  }

 private:
  static bool Refusal(const EORVException& E) {
    return E.ErrorCode() == ORV_LOCK_ERROR.Code || E.ErrorCode() == ORV_ROW_LOCK_ERROR.Code ||
           E.ErrorCode() == ORV_ROW_MODIFIED_ERROR.Code;
  }

  TORVLocalSessionManager* FSession = nullptr;
  TORVLocalDatabaseManager* FDatabase = nullptr;
  std::array<TORVStatementManager*, RowCount + 1> FUpdates{};
};

void TellCounts(test::ChildProcess& Self, const TCounts& Counts) {
  for (int32_t Count : Counts)
    for (int32_t Shift = 0; Shift < 32; Shift += 8) Self.Tell(static_cast<char>((Count >> Shift) & 0xFF));
}

TCounts ExpectCounts(test::ChildProcess& Child) {
  TCounts Counts{};
  for (int32_t& Count : Counts) {
    uint32_t Value = 0;
    for (int32_t Shift = 0; Shift < 32; Shift += 8)
      Value |= static_cast<uint32_t>(static_cast<unsigned char>(Child.Expect())) << Shift;
    Count = static_cast<int32_t>(Value);
  }
  return Counts;
}

void Add(TCounts& Into, const TCounts& Counts) {
  for (size_t Index = 0; Index < Into.size(); ++Index) Into[Index] += Counts[Index];
}

class ConcurrencyTest : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Engine = test::NewFaultEngine(FolderName());
    TORVLocalSessionManager* Maker = CreateSessionManager<TORVLocalSessionManager>(Engine.get(), false, true);
    Maker->Open(u"Concurrency", u"Maker", u"");
    Maker->Login(test::AdminName, test::AdminPassword);
    test::CreateDatabase(*Maker, DatabaseName, DatabaseName);
    FreeSessionManager(Maker);
    TClient Creator(Engine.get(), u"Creator");
    Creator.Run("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, n INTEGER NOT NULL)");
    std::string Insert = "INSERT INTO t VALUES ";
    for (int32_t Id = 1; Id <= RowCount; ++Id) Insert += (Id > 1 ? ", (" : "(") + std::to_string(Id) + ", 0)";
    Creator.Run(Insert);
  }
  void TearDown() override {
    Engine.reset();
    TempFolderTest::TearDown();
  }

  // n of every row as a new session reads it.
  TCounts Stored() {
    TClient Reader(Engine.get(), u"Reader");
    const std::string Text = Reader.Run("SELECT id, n FROM t ORDER BY id");
    TCounts Result{};
    int32_t Rows = 0;
    for (size_t Line = Text.find('\n') + 1; Line < Text.size(); Line = Text.find('\n', Line) + 1) {
      const size_t Bar = Text.find('|', Line);
      const int32_t Id = std::stoi(Text.substr(Line, Bar - Line));
      if (Id < 1 || Id > RowCount) throw std::runtime_error("a stray row " + std::to_string(Id));
      Result[static_cast<size_t>(Id)] = std::stoi(Text.substr(Bar + 1));
      ++Rows;
    }
    EXPECT_EQ(Rows, RowCount) << Text;
    return Result;
  }

  // A process of its own, its session on the same folder, that runs Body
  // once the parent says go: 'r' when it is ready, then 'd' and Body's
  // counts when Body returns, 'f' when it fails. A call that never returns
  // ends it at the backstop's time.
  using TChildBody = std::function<TCounts(test::ChildProcess&, TClient&, test::TFaultEngine&)>;
  std::unique_ptr<test::ChildProcess> Fork(const TORVString& Name, const TChildBody& Body) {
    return std::make_unique<test::ChildProcess>([this, Name, Body](test::ChildProcess& Self) {
      ::alarm(static_cast<unsigned>(Backstop.count()));
      try {
        auto ChildEngine = test::NewFaultEngine(FolderName());
        TCounts Counts{};
        {
          TClient Client(ChildEngine.get(), Name);
          Self.Tell('r');
          Self.Await();
          Counts = Body(Self, Client, *ChildEngine);
        }
        Self.Tell('d');
        TellCounts(Self, Counts);
      } catch (const std::exception& E) {
        std::fprintf(stderr, "%s: %s\n", StringToUtf8(Name).c_str(), E.what());
        Self.Tell('f');
      }
    });
  }

  // Verify's findings on t, through a new session's table manager; Repair
  // fixes what it finds.
  std::vector<std::string> VerifyT(bool Repair) {
    TClient Checker(Engine.get(), u"Checker");
    std::vector<std::string> Findings;
    Checker.Session().SetOnLogMessage([&Findings](const TORVString& Line) {
      if (Line.rfind(u"Verification of the ", 0) != 0) Findings.push_back(StringToUtf8(Line));
    });
    // A table whose write was interrupted opens only for its repair.
    TORVCatalog& Catalog = *Checker.Database().GetCatalog();
    TORVBaseTable& Stored = *Catalog.FindTable(Catalog.GetDefaultSchema(), u"t", nullptr, true, false);
    Stored.StartRepair();
    bool Completed = false;
    bool FoundErrors = false;
    try {
      std::unique_ptr<TORVCursor> Cursor(Checker.Database().OpenTable(u"", u"t", false, false));
      Completed = dynamic_cast<TORVTableManager&>(*dynamic_cast<TORVLocalCursor&>(*Cursor).GetTableManager())
                      .Verify(FoundErrors, Repair, false);
    } catch (...) {
      Stored.EndRepair();
      throw;
    }
    Stored.EndRepair();
    Checker.Session().SetOnLogMessage({});
    if (!Completed) Findings.push_back("verification did not complete");
    if (FoundErrors && Findings.empty()) Findings.push_back("errors found without a finding");
    return Findings;
  }

  // t verifies clean, or verifies clean once repaired (True); until then a
  // session that reads it is told of the interrupted write.
  bool ExpectVerifiesOrRepairs() {
    const std::vector<std::string> Findings = VerifyT(false);
    if (Findings.empty()) return false;
    for (const std::string& Finding : Findings) std::fprintf(stderr, "verify: %s\n", Finding.c_str());
    int32_t Code = 0;
    try {
      TClient Reader(Engine.get(), u"Reader");
      Reader.Run("SELECT id, n FROM t");
    } catch (const EORVException& E) {
      Code = E.ErrorCode();
    }
    EXPECT_EQ(Code, ORV_METADATA_ERROR.Code) << "a read of the table a write left unfinished";
    VerifyT(true);
    EXPECT_EQ(VerifyT(false), std::vector<std::string>{}) << "after the repair";
    return true;
  }

  std::unique_ptr<test::TFaultEngine> Engine;
};

std::string CountsText(const TCounts& Counts) {
  std::string Text;
  for (int32_t Id = 1; Id <= RowCount; ++Id) Text += std::to_string(Counts[static_cast<size_t>(Id)]) + " ";
  return Text;
}

// Four sessions on threads and four in forked processes each commit their
// increments of random rows at once, retrying whatever a lock refuses:
// every row ends holding exactly the increments committed to it, and all
// of them finish.
TEST_F(ConcurrencyTest, IncrementsFromThreadsAndProcessesAreNeverLost) {
  const uint32_t Seed = test::TestSeed(6604);
  const int32_t Rounds = RoundsPerSession();
  SCOPED_TRACE("seed " + std::to_string(Seed) + ", " + std::to_string(Rounds) + " transactions each");
  constexpr int32_t Workers = 4;
  std::vector<std::unique_ptr<test::ChildProcess>> Children;
  for (int32_t Index = 0; Index < Workers; ++Index)
    Children.push_back(
        Fork(Utf8ToString("P" + std::to_string(Index)), [=](test::ChildProcess&, TClient& Client, test::TFaultEngine&) {
          return Client.Increments(Rounds, Seed + 100 + static_cast<uint32_t>(Index));
        }));
  for (auto& Child : Children) ASSERT_EQ(Child->Expect(), 'r');
  test::TWatchdog Guard("the sessions of seed " + std::to_string(Seed), Backstop);
  std::vector<TCounts> ThreadCounts(Workers);
  std::vector<std::string> Failures(Workers);
  std::vector<std::thread> Threads;
  for (int32_t Index = 0; Index < Workers; ++Index)
    Threads.emplace_back([&, Index] {
      try {
        TClient Client(Engine.get(), Utf8ToString("T" + std::to_string(Index)));
        ThreadCounts[static_cast<size_t>(Index)] = Client.Increments(Rounds, Seed + static_cast<uint32_t>(Index));
      } catch (const std::exception& E) {
        Failures[static_cast<size_t>(Index)] = E.what();
      }
    });
  for (auto& Child : Children) Child->Go();
  for (std::thread& Thread : Threads) Thread.join();
  TCounts Expected{};
  for (int32_t Index = 0; Index < Workers; ++Index) {
    EXPECT_EQ(Failures[static_cast<size_t>(Index)], "") << "thread " << Index;
    Add(Expected, ThreadCounts[static_cast<size_t>(Index)]);
  }
  for (auto& Child : Children) {
    ASSERT_EQ(Child->Expect(), 'd') << "a child failed";
    Add(Expected, ExpectCounts(*Child));
    EXPECT_EQ(Child->Finish(), 0);
  }
  int32_t Total = 0;
  for (int32_t Count : Expected) Total += Count;
  EXPECT_EQ(Total, 2 * Workers * Rounds);
  EXPECT_EQ(CountsText(Stored()), CountsText(Expected));
  EXPECT_EQ(VerifyT(false), std::vector<std::string>{});
}

// A process killed with SIGKILL in the middle of its transaction, which
// kept the session beside it off the table: that session goes on, and a
// new session finds t clean (or repairs it) with every increment committed
// before the kill and none of the killed transaction's.
TEST_F(ConcurrencyTest, AProcessKilledInItsTransactionLosesOnlyThatTransaction) {
  const uint32_t Seed = test::TestSeed(6605);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TClient Survivor(Engine.get(), u"Survivor");
  TCounts Expected = Survivor.Increments(20, Seed);
  auto Child = Fork(u"Killed", [=](test::ChildProcess& Self, TClient& Client, test::TFaultEngine&) {
    Self.Tell('c');
    TellCounts(Self, Client.Increments(20, Seed + 1));
    TClient::Retry([&] { return Client.Begin(1 + static_cast<int32_t>(Seed % RowCount)); }, "the last transaction");
    Self.Tell('m');
    Self.Await();
    std::raise(SIGKILL);
    return TCounts{};
  });
  // No thread of this process may be starting while it forks.
  test::TWatchdog Guard("the sessions of seed " + std::to_string(Seed), Backstop);
  ASSERT_EQ(Child->Expect(), 'r');
  Child->Go();
  ASSERT_EQ(Child->Expect(), 'c');
  Add(Expected, ExpectCounts(*Child));
  ASSERT_EQ(Child->Expect(), 'm');
  EXPECT_FALSE(Survivor.Increment(1)) << "the transaction the child holds kept no one off";
  Child->Go();
  EXPECT_NE(Child->Finish(), 0) << "the child was to die in its transaction";
  Add(Expected, Survivor.Increments(20, Seed + 2));
  EXPECT_FALSE(ExpectVerifiesOrRepairs()) << "the killed transaction wrote nothing";
  EXPECT_EQ(CountsText(Stored()), CountsText(Expected));
}

// A process killed at each write of its commit in turn until a commit
// completes, the write put down not at all, half-way or whole: each time a
// new session finds t clean or repairs what the interrupted write left, the
// session beside it goes on, every increment committed before the kill is
// there, and the interrupted one is there whole or not at all.
TEST_F(ConcurrencyTest, AProcessKilledDuringItsCommitsWriteLosesNoEarlierCommit) {
  const uint32_t Seed = test::TestSeed(6606);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  struct TCase {
    const char* Name;
    // The bytes the killed write puts down; below 0 half of them.
    int32_t TornBytes;
  };
  const TCase Cases[] = {{"none of the write", 0}, {"half of the write", -1}, {"the whole write", INT32_MAX}};
  TClient Survivor(Engine.get(), u"Survivor");
  TCounts Expected{};
  uint32_t Run = 0;
  for (const TCase& Case : Cases) {
    int32_t Crashes = 0;
    for (int32_t Write = 1;; ++Write) {
      SCOPED_TRACE(std::string("killed at write ") + std::to_string(Write) + " after " + Case.Name);
      ASSERT_LT(Write, 100) << "the commit never completed";
      const int32_t Id = 1 + Write % RowCount;
      const uint32_t RunSeed = Seed + 10 * ++Run;
      auto Child = Fork(u"Crashed", [=](test::ChildProcess& Self, TClient& Client, test::TFaultEngine& Files) {
        Self.Tell('c');
        TellCounts(Self, Client.Increments(5, RunSeed));
        TClient::Retry([&] { return Client.Begin(Id); }, "the last transaction");
        Files.Faults().FailNext(test::fkWrite, Write, test::fmCrash, Case.TornBytes);
        Client.Database().Commit(false, false);
        Files.Faults().Clear();
        TCounts Committed{};
        Committed[static_cast<size_t>(Id)] = 1;
        return Committed;
      });
      test::TWatchdog Guard("the sessions of seed " + std::to_string(Seed), Backstop);
      ASSERT_EQ(Child->Expect(), 'r');
      Child->Go();
      ASSERT_EQ(Child->Expect(), 'c');
      Add(Expected, ExpectCounts(*Child));
      const char Outcome = Child->Expect();
      if (Outcome == 'd') Add(Expected, ExpectCounts(*Child));
      const int Status = Child->Finish();
      // The session beside it, its table open all along, commits to
      // another row or is told of the unfinished write.
      const int32_t Other = 1 + Id % RowCount;
      int32_t Refused = 0;
      try {
        if (Survivor.Increment(Other)) ++Expected[static_cast<size_t>(Other)];
      } catch (const EORVException& E) {
        Refused = E.ErrorCode();
      }
      EXPECT_EQ(Refused, ExpectVerifiesOrRepairs() ? ORV_METADATA_ERROR.Code : 0)
          << "the session beside it, against what Verify found";
      Add(Expected, Survivor.Increments(5, RunSeed + 1));
      const TCounts Found = Stored();
      if (Outcome == 'd') {
        EXPECT_EQ(Status, 0);
        EXPECT_EQ(CountsText(Found), CountsText(Expected));
        break;
      }
      ASSERT_EQ(Outcome, '\0') << "the child failed";
      ++Crashes;
      if (Found[static_cast<size_t>(Id)] == Expected[static_cast<size_t>(Id)] + 1) ++Expected[static_cast<size_t>(Id)];
      ASSERT_EQ(CountsText(Found), CountsText(Expected));
    }
    EXPECT_GT(Crashes, 0) << "no commit wrote anything";
  }
}

}  // namespace
}  // namespace orv
