// Bank transfers through the server executable, which is killed with
// SIGKILL at random moments and started again on the same database with
// nothing repaired by hand. Each transfer, in one transaction committed
// flushed, adds its delta to an account, a teller and a branch by key and
// inserts a history row that carries the transfer's id and keys. Clients
// record the ids whose commit was acknowledged and those whose commit was
// under way when the server died. After every restart no statement may be
// refused as needing repair, each account, teller and branch must hold the
// sum of its history rows' deltas (so a transfer is in all four tables or
// in none), every acknowledged id must have its history row, and no other
// row may be there than those of commits sent.
//
// The server runs as a child process (posix_spawn) in a folder of its own
// on 127.0.0.1 and a free port. ORV_SERVER_KILL_ROUNDS sets the number of
// kills (3 by default; 20 for the long form), ORV_SERVER_KILL_CLIENTS the
// clients (4), ORV_SERVER_KILL_SEED the seed of the kill moments and the
// transfers; a failure prints the seed and the kill it followed.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvdbmgr.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "net/orvremotesession.h"
#include "storage/orvenginemgr.h"
#include "tests/support/orvhostrestarttest.h"
#include "tests/support/orvpasswordwriter.h"
#include "tests/support/orvremotetest.h"

namespace orv::test {
namespace {

using KillClock = std::chrono::steady_clock;

constexpr int32_t BankBranches = 4;
constexpr int32_t BankTellers = 12;
constexpr int32_t BankAccounts = 200;

// The tables a transfer touches, in the order a report names them.
struct TBankTable {
  const char16_t* Name;
  const char16_t* Key;
  const char16_t* Balance;
  int32_t Rows;
};
constexpr TBankTable BankTables[] = {{u"accounts", u"aid", u"abalance", BankAccounts},
                                     {u"tellers", u"tid", u"tbalance", BankTellers},
                                     {u"branches", u"bid", u"bbalance", BankBranches}};

int32_t KillSetting(const char* Name, int32_t Default) {
  const char* Text = std::getenv(Name);
  return Text != nullptr ? std::max(1, std::atoi(Text)) : Default;
}

bool ServerGone(int32_t Code) {
  return Code == ORV_SERVER_CONNECTION_LOST_ERROR.Code || Code == ORV_SERVER_CONNECT_ERROR.Code;
}

bool LockRefused(int32_t Code) { return Code == ORV_LOCK_ERROR.Code || Code == ORV_ROW_LOCK_ERROR.Code; }

// What the clients of one life of the server share with the test.
struct TKillRound {
  std::atomic<bool> Stop{false};
  std::atomic<bool> Killed{false};
  std::atomic<bool> Failed{false};
  std::atomic<int32_t> Committed{0};
};

// What one client saw in one life of the server.
struct TTransferLog {
  std::vector<int32_t> Acknowledged;
  // Transfers whose commit was sent but not answered: present or not, each
  // whole.
  std::vector<int32_t> InDoubt;
  int32_t Refused = 0;
  std::string Failure;
};

// Runs Statement with Values; the rows it affected.
int32_t RunTransferStatement(TORVStatementManager& Statement, std::initializer_list<int32_t> Values) {
  int32_t Index = 0;
  for (int32_t Value : Values) Statement.GetParamValues()->GetParams(Index++)->SetAsInteger(Value);
  std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
  return Statement.GetAffectedRowCount();
}

// The integer columns Names of every row of Sql's answer.
std::vector<std::vector<int64_t>> BankRows(TORVDatabaseManager& Database, const TORVString& Sql,
                                           const std::vector<const char16_t*>& Names) {
  TORVStatementManager* Statement = Database.PrepareStatement(Sql);
  struct TFree {
    TORVDatabaseManager& Database;
    TORVStatementManager*& Statement;
    ~TFree() { Database.FreeStatementManager(Statement); }
  } Free{Database, Statement};
  std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
  std::vector<int32_t> Positions;
  for (const char16_t* Name : Names) Positions.push_back(Cursor->GetColumns()->FindByName(Name, true)->GetPosition());
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  std::vector<std::vector<int64_t>> Rows;
  // Far more rows than any run inserts: a cursor that never ends fails.
  constexpr size_t MostRows = 10000000;
  for (Cursor->First(); !Cursor->GetEOF() && Rows.size() < MostRows; Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    std::vector<int64_t> Values;
    for (int32_t Position : Positions) Values.push_back(Row->GetValues()->GetItems(Position)->GetAsLargeInt());
    Rows.push_back(std::move(Values));
  }
  return Rows;
}

class ServerKillTest : public HostRestartTest {
 protected:
  ServerKillTest() : HostRestartTest(ORV_SERVER_PROGRAM) {}

  // A session logged in on the server, with its database Name open.
  struct TBankSession {
    TORVRemoteSessionManager* Session = nullptr;
    TORVDatabaseManager* Database = nullptr;
    TBankSession(TORVEngineManager& Engine, uint16_t Port, const char16_t* Name) {
      Session = CreateSessionManager<TORVRemoteSessionManager>(&Engine, false);
      Session->SetPort(Port);
      Session->SetPing(false);
      // A server that stops answering fails the test instead of hanging it.
      Session->SetTimeout(120);
      try {
        Session->Open(u"KillTest", u"Bank", u"");
        Session->Login(ServerAdminName, StartupKey);
        Database = Session->OpenDatabase(Name, ltShared);
      } catch (...) {
        FreeSessionManager(Session);
        throw;
      }
    }
    ~TBankSession() {
      if (Database != nullptr) Session->CloseDatabase(Database);
      FreeSessionManager(Session);
    }
    TBankSession(const TBankSession&) = delete;
    TBankSession& operator=(const TBankSession&) = delete;
  };

  void CreateBank() {
    {
      TBankSession Configuration(*Client, Port(), u"Configuration");
      RunStatement(*Configuration.Database, u"CREATE DATABASE \"Bank\" PATH '" +
                                                Utf8ToString((Folder() / "host" / "Bank").string()) + u"'");
    }
    TBankSession Bank(*Client, Port(), u"Bank");
    TORVDatabaseManager& Database = *Bank.Database;
    for (const TBankTable& Table : BankTables)
      RunStatement(Database, u"CREATE TABLE " + TORVString(Table.Name) + u" (" + Table.Key + u" INTEGER NOT NULL, " +
                                 Table.Balance + u" INTEGER NOT NULL, filler CHAR(60), PRIMARY KEY (" + Table.Key +
                                 u"))");
    RunStatement(Database,
                 u"CREATE TABLE history (id INTEGER NOT NULL, aid INTEGER NOT NULL, tid INTEGER NOT NULL, bid INTEGER "
                 u"NOT NULL, delta INTEGER NOT NULL, filler CHAR(20), PRIMARY KEY (id))");
    Database.StartTransaction({}, -1);
    for (const TBankTable& Table : BankTables) {
      TORVStatementManager* Insert =
          Database.PrepareStatement(u"INSERT INTO " + TORVString(Table.Name) + u" VALUES (?, 0, 'x')");
      for (int32_t Key = 1; Key <= Table.Rows; ++Key) RunTransferStatement(*Insert, {Key});
      Database.FreeStatementManager(Insert);
    }
    Database.Commit(true, false);
  }

  // One client's transfers until Stop, or until the server is gone.
  void Transfers(uint32_t Seed, TKillRound& Round, TTransferLog& Log) {
    std::mt19937 Random(Seed);
    const KillClock::time_point Deadline = KillClock::now() + std::chrono::seconds(180);
    int32_t Id = 0;
    bool Committing = false;
    try {
      TBankSession Bank(*Client, Port(), u"Bank");
      TORVDatabaseManager& Database = *Bank.Database;
      std::vector<TORVStatementManager*> Statements;
      struct TFree {
        TORVDatabaseManager& Database;
        std::vector<TORVStatementManager*>& Statements;
        ~TFree() {
          for (TORVStatementManager*& Statement : Statements) Database.FreeStatementManager(Statement);
        }
      } Free{Database, Statements};
      for (const TBankTable& Table : BankTables)
        Statements.push_back(Database.PrepareStatement(u"UPDATE " + TORVString(Table.Name) + u" SET " +
                                                       Table.Balance + u" = " + Table.Balance + u" + ? WHERE " +
                                                       Table.Key + u" = ?"));
      TORVStatementManager& Insert = *Statements.emplace_back(Database.PrepareStatement(
          u"INSERT INTO history (id, aid, tid, bid, delta, filler) VALUES (?, ?, ?, ?, ?, 'transfer')"));
      while (!Round.Stop && KillClock::now() < Deadline) {
        Id = NextId++;
        const int32_t Keys[] = {std::uniform_int_distribution<int32_t>(1, BankAccounts)(Random),
                                std::uniform_int_distribution<int32_t>(1, BankTellers)(Random),
                                std::uniform_int_distribution<int32_t>(1, BankBranches)(Random)};
        const int32_t Delta = std::uniform_int_distribution<int32_t>(-5000, 5000)(Random);
        try {
          Database.StartTransaction({u"accounts", u"tellers", u"branches", u"history"}, -1);
          for (size_t Table = 0; Table < 3; ++Table)
            if (RunTransferStatement(*Statements[Table], {Delta, Keys[Table]}) != 1) {
              Log.Failure = "transfer " + std::to_string(Id) + ": no row " + std::to_string(Keys[Table]) + " in " +
                            StringToUtf8(BankTables[Table].Name);
              Round.Failed = true;
              return;
            }
          RunTransferStatement(Insert, {Id, Keys[0], Keys[1], Keys[2], Delta});
          Committing = true;
          Database.Commit(true, false);
          Committing = false;
          Log.Acknowledged.push_back(Id);
          ++Round.Committed;
        } catch (const EORVException& E) {
          if (Committing) Log.InDoubt.push_back(Id);
          Committing = false;
          if (!LockRefused(E.ErrorCode())) throw;
          ++Log.Refused;
          Database.Rollback();
        }
      }
    } catch (const EORVException& E) {
      if (Committing) Log.InDoubt.push_back(Id);
      if (!(Round.Killed && ServerGone(E.ErrorCode()))) {
        Log.Failure = "transfer " + std::to_string(Id) + ": " + std::to_string(E.ErrorCode()) + " " +
                      StringToUtf8(E.ErrorMsg());
        Round.Failed = true;
      }
    } catch (const std::exception& E) {
      Log.Failure = "transfer " + std::to_string(Id) + ": " + E.what();
      Round.Failed = true;
    }
  }

  // What the restarted server holds against what the clients saw; empty
  // when it all agrees. Every table is read, so that a report names each
  // one that refuses.
  std::string Judge() {
    std::ostringstream Faults;
    try {
      TBankSession Session(*Client, Port(), u"Bank");
      TORVDatabaseManager& Database = *Session.Database;
      bool Readable = true;
      auto Read = [&](const TORVString& Sql, const std::vector<const char16_t*>& Names, const char16_t* Table) {
        try {
          return BankRows(Database, Sql, Names);
        } catch (const EORVException& E) {
          Faults << StringToUtf8(Table) << " refused: " << E.ErrorCode() << " " << StringToUtf8(E.ErrorMsg()) << "; ";
          Readable = false;
          return std::vector<std::vector<int64_t>>();
        }
      };
      const std::vector<std::vector<int64_t>> History = Read(u"SELECT id, aid, tid, bid, delta FROM history",
                                                             {u"id", u"aid", u"tid", u"bid", u"delta"}, u"history");
      std::vector<std::vector<int64_t>> Balances[3];
      for (size_t Table = 0; Table < 3; ++Table) {
        const TBankTable& Bank = BankTables[Table];
        Balances[Table] = Read(u"SELECT " + TORVString(Bank.Key) + u", " + Bank.Balance + u" FROM " + Bank.Name,
                               {Bank.Key, Bank.Balance}, Bank.Name);
      }
      if (!Readable) return Faults.str();
      std::set<int64_t> Present;
      std::map<int64_t, int64_t> Expected[3];
      int64_t HistorySum = 0;
      for (const std::vector<int64_t>& Row : History) {
        if (!Present.insert(Row[0]).second) Faults << "history holds transfer " << Row[0] << " twice; ";
        for (size_t Table = 0; Table < 3; ++Table) Expected[Table][Row[Table + 1]] += Row[4];
        HistorySum += Row[4];
      }
      for (int32_t Id : Acknowledged)
        if (Present.count(Id) == 0) Faults << "acknowledged transfer " << Id << " has no history row; ";
      KeptInDoubt = 0;
      for (int64_t Id : Present)
        if (InDoubt.count(static_cast<int32_t>(Id)) != 0)
          ++KeptInDoubt;
        else if (Acknowledged.count(static_cast<int32_t>(Id)) == 0)
          Faults << "history row " << Id << " of a transfer never committed; ";
      for (size_t Table = 0; Table < 3; ++Table) {
        const TBankTable& Bank = BankTables[Table];
        const std::string Name = StringToUtf8(Bank.Name);
        if (Balances[Table].size() != static_cast<size_t>(Bank.Rows))
          Faults << Name << " holds " << Balances[Table].size() << " rows, not " << Bank.Rows << "; ";
        int64_t Sum = 0;
        int32_t Wrong = 0;
        for (const std::vector<int64_t>& Row : Balances[Table]) {
          Sum += Row[1];
          const int64_t Should = Expected[Table].count(Row[0]) != 0 ? Expected[Table][Row[0]] : 0;
          if (Row[1] != Should && ++Wrong <= 3)
            Faults << Name << " " << Row[0] << " holds " << Row[1] << " where its history sums to " << Should << "; ";
        }
        if (Sum != HistorySum) Faults << Name << " sum " << Sum << " against history sum " << HistorySum << "; ";
      }
    } catch (const EORVException& E) {
      Faults << "opening the database: " << E.ErrorCode() << " " << StringToUtf8(E.ErrorMsg());
    }
    return Faults.str();
  }

  std::atomic<int32_t> NextId{1};
  std::set<int32_t> Acknowledged;
  std::set<int32_t> InDoubt;
  // Of those, the ones the last judged restart held.
  int64_t KeptInDoubt = 0;
};

TEST_F(ServerKillTest, TransfersKilledAtRandomComeBackWholeWithEveryAcknowledgedCommitAndNoRepair) {
  const int32_t Kills = KillSetting("ORV_SERVER_KILL_ROUNDS", 3);
  const int32_t ClientCount = KillSetting("ORV_SERVER_KILL_CLIENTS", 4);
  const uint32_t Seed = static_cast<uint32_t>(KillSetting("ORV_SERVER_KILL_SEED", 20261217));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(CreateBank());
  // A quarter of the kills come while the clients open the database, so
  // that one may stop the restarted server as it finishes what the last
  // kill left (the tables are judged after the kill before it then, not
  // before the clients come); the rest once some transfers were
  // acknowledged, at a moment among later commits.
  struct TKillPlan {
    bool Early;
    int32_t AfterCommits;
    int32_t DelayMs;
  };
  std::vector<TKillPlan> Plans;
  for (int32_t Kill = 1; Kill <= Kills; ++Kill) {
    std::mt19937 Random(Seed + static_cast<uint32_t>(Kill));
    const bool Early = Kill > 1 && Random() % 4 == 0;
    const int32_t AfterCommits = 1 + static_cast<int32_t>(Random() % 8);
    Plans.push_back({Early, AfterCommits, static_cast<int32_t>(Random() % (Early ? 40 : 300))});
  }
  for (int32_t Kill = 1; Kill <= Kills; ++Kill) {
    const auto [Early, AfterCommits, DelayMs] = Plans[static_cast<size_t>(Kill - 1)];
    const std::string Where = "seed " + std::to_string(Seed) + " (ORV_SERVER_KILL_SEED), kill " +
                              std::to_string(Kill) + " of " + std::to_string(Kills) + " " +
                              (Early ? "at the open" : "after " + std::to_string(AfterCommits) + " commits") +
                              " and " + std::to_string(DelayMs) + " ms";
    SCOPED_TRACE(Where);
    TKillRound Round;
    std::vector<TTransferLog> Logs(static_cast<size_t>(ClientCount));
    std::vector<std::thread> Threads;
    for (int32_t K = 0; K < ClientCount; ++K)
      Threads.emplace_back([&, K] {
        Transfers(Seed * 7919u + static_cast<uint32_t>(Kill * 101 + K), Round, Logs[static_cast<size_t>(K)]);
      });
    if (!Early) {
      const KillClock::time_point Deadline = KillClock::now() + std::chrono::seconds(90);
      while (Round.Committed < AfterCommits && !Round.Failed && KillClock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    Round.Killed = true;
    StopServer(SIGKILL);
    Round.Stop = true;
    for (std::thread& Thread : Threads) Thread.join();
    int32_t Refused = 0;
    for (const TTransferLog& Log : Logs) {
      EXPECT_EQ(Log.Failure, "") << "a client's transfer failed while the server ran";
      Acknowledged.insert(Log.Acknowledged.begin(), Log.Acknowledged.end());
      InDoubt.insert(Log.InDoubt.begin(), Log.InDoubt.end());
      Refused += Log.Refused;
    }
    if (!Early) {
      EXPECT_GE(Round.Committed.load(), AfterCommits) << "too few transfers before the kill (" << Refused
                                                      << " refused by locks)";
    }
    ASSERT_NO_FATAL_FAILURE(StartServer());
    if (Kill < Kills && Plans[static_cast<size_t>(Kill)].Early) continue;
    const std::string Faults = Judge();
    ASSERT_EQ(Faults, "") << "after " << Acknowledged.size() << " acknowledged transfers, " << InDoubt.size()
                          << " in doubt";
    if (HasFailure()) return;
  }
  std::printf("%d kills: %zu transfers acknowledged, %zu in doubt at a kill (%lld of them kept)\n", Kills,
              Acknowledged.size(), InDoubt.size(), static_cast<long long>(KeptInDoubt));
}

}  // namespace
}  // namespace orv::test
