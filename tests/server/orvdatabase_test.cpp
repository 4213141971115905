/*
 * Checks the database component: which session it belongs to, how its name is kept unique, what
 * its transaction calls accept, and what becomes of it when its session is freed. The tests make
 * sessions through the fixture and, where they need data, let MakeSales create a database on disk
 * that a database component then opens by name. The last test runs real transactions from two
 * threads against one row and looks for lost updates.
 */
#include "server/orvdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/orvdbmgr.h"
#include "server/orvdberror.h"
#include "tests/local/orvcursortext.h"
#include "tests/server/orvsessiontest.h"
#include "tests/support/orvwatchdog.h"

namespace orv {
namespace {

class DatabaseComponent : public test::SessionComponentTest {
 protected:
  // A database "Sales" with table t holding one row n = 0.
  void MakeSales(TORVSession& Session) {
    // The database has to be created by a statement on the configuration before OpenDatabase can
    // find it by name.
    OnConfiguration(Session, "CREATE DATABASE \"Sales\" PATH '" + NewFolder("sales") + "'");
    TORVDatabase* Sales = Session.OpenDatabase(u"Sales");
    test::StatementText(*Sales->GetHandle(), "CREATE TABLE t (n INTEGER)");
    test::StatementText(*Sales->GetHandle(), "INSERT INTO t (n) VALUES (0)");
    // Closes the handle used for the set-up, so that the tests open the database through a
    // component of their own.
    Session.CloseDatabase(Sales);
  }
};

TEST_F(DatabaseComponent, WithoutOwnerItBelongsToTheDefaultSession) {
  auto* Database = new TORVDatabase(nullptr);
  auto* Default = dynamic_cast<TORVSession*>(DefaultORVSession());
  ASSERT_NE(Default, nullptr);
  EXPECT_EQ(Database->GetSession(), Default);
  EXPECT_EQ(Database->GetSessionName(), u"Default");
  EXPECT_TRUE(Database->GetKeepConnection());
  EXPECT_EQ(ErrorOf([&] { Database->Open(); }), "Database name is missing");
  // The missing name is noticed before anything is opened, so the default session is not connected
  // by the failed attempt.
  EXPECT_FALSE(Default->GetConnected());
  Database->Free();
  EXPECT_EQ(Default->GetDatabaseCount(), 0);
}

TEST_F(DatabaseComponent, NamesAreUniqueUnlessAnUnusedTemporaryGivesWay) {
  TORVSession* Session = NewSession(u"S");
  auto* First = new TORVDatabase(Session);
  First->SetDatabaseName(u"x");
  auto* Second = new TORVDatabase(Session);
  // Names are compared without regard to case, so "X" collides with "x".
  EXPECT_EQ(ErrorOf([&] { Second->SetDatabaseName(u"X"); }), "Database name 'X' already exists");

  TORVDatabase* Temporary = Session->OpenDatabase(u"Configuration");
  Session->CloseDatabase(Temporary);
  // A temporary database stays in the session's list after CloseDatabase; being closed is what
  // lets another component take its name.
  ASSERT_EQ(Session->FindDatabase(u"configuration"), Temporary);
  Second->SetDatabaseName(u"CONFIGURATION");
  Second->SetDatabase(u"Configuration");
  EXPECT_EQ(Session->FindDatabase(u"configuration"), Second);
  // First and Second remain. The temporary one has left the list, otherwise the count would be 3.
  EXPECT_EQ(Session->GetDatabaseCount(), 2);
  Second->Open();
  EXPECT_TRUE(Second->GetConnected());
  Session->Free();
}

TEST_F(DatabaseComponent, TransactionRules) {
  TORVSession* Session = NewSession(u"S");
  MakeSales(*Session);
  auto* Database = new TORVDatabase(Session);
  Database->SetDatabaseName(u"x");
  Database->SetDatabase(u"Sales");
  EXPECT_EQ(ErrorOf([&] { Database->StartTransaction(TORVStringsArray{}, 1000); }),
            "Cannot perform this operation on a closed database");
  Database->Open();
  EXPECT_EQ(ErrorOf([&] { Database->Commit(false); }), "Database 'x' has no active transaction");
  EXPECT_EQ(ErrorOf([&] { Database->Rollback(); }), "Database 'x' has no active transaction");
  // The error counts positions from 0. Here the Integer at 0 is refused; in the next call the text
  // at 0 passes and the empty variant at 1 is refused.
  EXPECT_EQ(ErrorOf([&] {
              Database->StartTransaction(std::vector<TVariant>{TVariant::FromInteger(1), TVariant::FromString(u"t")},
                                         1000);
            }),
            "Invalid table name passed to StartTransaction in position 0");
  EXPECT_EQ(ErrorOf([&] {
              Database->StartTransaction(std::vector<TVariant>{TVariant::FromString(u"t"), TVariant()}, 1000);
            }),
            "Invalid table name passed to StartTransaction in position 1");
  // A list refused halfway leaves no transaction open behind it.
  EXPECT_FALSE(Database->GetInTransaction());

  Database->StartTransaction(std::vector<TVariant>{TVariant::FromString(u"t")}, 1000);
  EXPECT_TRUE(Database->GetInTransaction());
  EXPECT_EQ(ErrorOf([&] { Database->StartTransaction(TORVStringsArray{}, 1000); }),
            "Database 'x' already has an active transaction");
  EXPECT_TRUE(Database->TableInTransaction(u"T"));
  EXPECT_FALSE(Database->TableInTransaction(u"other"));
  Database->Commit(false);
  EXPECT_FALSE(Database->GetInTransaction());
  EXPECT_FALSE(Database->TableInTransaction(u"t"));

  // A whole-database transaction answers from the table list.
  Database->StartTransaction(TORVStringsArray{}, 1000);
  EXPECT_TRUE(Database->TableInTransaction(u"t"));
  EXPECT_FALSE(Database->TableInTransaction(u"missing"));
  // Closing ends the transaction, and opening again does not bring it back.
  Database->Close();
  EXPECT_FALSE(Database->GetInTransaction());
  Database->Open();
  EXPECT_FALSE(Database->GetInTransaction());
}

TEST_F(DatabaseComponent, FreeingTheSessionClosesItsDatabasesAndFreesTemporaryOnes) {
  TComponent Form(nullptr);
  TORVSession* Session = NewSession(u"S");
  auto* Permanent = new TORVDatabase(&Form);
  Permanent->SetSessionName(u"S");
  ASSERT_EQ(Permanent->GetSession(), Session);
  Permanent->SetDatabaseName(u"p");
  Permanent->SetDatabase(u"Configuration");
  Permanent->Open();
  // Adds a temporary database beside the permanent one, so that freeing the session has both kinds
  // to deal with.
  Session->OpenDatabase(u"Configuration");
  ASSERT_EQ(Session->GetDatabaseCount(), 2);
  Session->Free();
  EXPECT_FALSE(Permanent->GetConnected());
  // The permanent database belongs to Form and outlives its session. It falls back to the default
  // session and its session name becomes empty.
  EXPECT_EQ(Permanent->GetSession(), DefaultORVSession());
  EXPECT_EQ(Permanent->GetSessionName(), u"");
}

// Two sessions on two threads add 1 to the same row, each in a transaction
// over t, retrying when the other holds the table.
TEST_F(DatabaseComponent, TransactionsAcrossSessionsLoseNoIncrement) {
  TORVSession* Setup = NewSession(u"Setup");
  MakeSales(*Setup);
  Setup->Free();
  constexpr int Rounds = 500;
  std::atomic<int> Failures{0};
  // The workers give up after three minutes, earlier than the watchdog's 240 seconds, so slow
  // progress ends as a counted failure before the watchdog steps in.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto Work = [&](const TORVString& Name) {
    // An exception that left a thread's function would end the whole process, so it is turned into
    // a test failure here.
    try {
      if (!IncrementInTransactions(*NewSession(Name), Rounds, Deadline)) ++Failures;
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
      ++Failures;
    }
  };
  test::TWatchdog Watchdog("two sessions incrementing in transactions", std::chrono::seconds(240));
  std::thread A(Work, u"A");
  std::thread B(Work, u"B");
  A.join();
  B.join();
  EXPECT_EQ(Failures, 0);
  TORVSession* Check = NewSession(u"Check");
  TORVDatabase* Sales = Check->OpenDatabase(u"Sales");
  // Two threads with 500 rounds each, starting from 0, must give 1000; a smaller number means that
  // one session overwrote an increment of the other.
  EXPECT_EQ(test::StatementText(*Sales->GetHandle(), "SELECT n FROM t"), "1000\n");
}

}  // namespace
}  // namespace orv
