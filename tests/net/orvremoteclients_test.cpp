/*
 * Puts the server under load from several client processes at once and compares what they report
 * with what the table holds. Both tests follow one path: an administrator session in the test
 * process prepares the table, four copies of the client program start with a folder each, each
 * prints "ready" and later a line with its result, and its exit code is checked. The administrator
 * session then reads the table. The first test sends the clients through the proxy so that their
 * connections can be cut; the second connects them straight to the server.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvdbmgr.h"
#include "net/orvremotesession.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvspawn.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {

// Four client processes, a remote session each, raise one row's n through
// a proxy that cuts their connections at random, retrying lock refusals:
// n ends between the updates they report done and those plus the ones
// whose reply was lost.
TEST_F(RemoteTest, ClientProcessesUpdateOneRowOncePerAnsweredUpdate) {
  const uint32_t Seed = TestSeed(8213);
  // The seed decides the kind and spacing of the cuts, so a failure prints it. The same seed
  // repeats those choices, though not the way the processes interleave.
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TORVRemoteSessionManager* Admin = NewSession();
  CreateCounterDatabase(*Admin, FolderName());
  constexpr int32_t Processes = 4;
  constexpr int32_t Rounds = 60;
  const std::string Port = std::to_string(Proxy().Port());
  std::vector<std::unique_ptr<TSpawnedProcess>> Children;
  for (int32_t K = 0; K < Processes; ++K) {
    const std::string Folder = StringToUtf8(FolderName()) + "client" + std::to_string(K) + "/";
    Children.push_back(std::make_unique<TSpawnedProcess>(
        ORV_WIRE_CLIENT_PROGRAM, std::vector<std::string>{"counter", Port, Folder, std::to_string(Rounds)}));
    ASSERT_TRUE(Children.back()->Started());
  }
  // Cuts begin once every session is set up.
  for (auto& Child : Children) ASSERT_EQ(Child->ReadLine(120000), "ready");
  std::mt19937 Random(Seed);
  // Twelve cuts, 20 to 79 milliseconds apart. About half fall after an execute request has gone
  // through, when the update may have run without its answer coming back; the others fall within a
  // reply.
  for (int32_t Cuts = 0; Cuts < 12; ++Cuts) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + Random() % 60));
    if (Random() % 2 == 0)
      Proxy().CutAfterRequest(fcExecuteStatement);
    else
      Proxy().CutInReply(1 + static_cast<int32_t>(Random() % 30));
  }
  // A cut still armed is dropped here, so the clients can finish their remaining rounds
  // undisturbed.
  Proxy().Disarm();
  int32_t Done = 0;
  int32_t Lost = 0;
  for (auto& Child : Children) {
    const std::string Line = Child->ReadLine(240000);
    int32_t ChildDone = 0;
    int32_t ChildLost = 0;
    ASSERT_EQ(std::sscanf(Line.c_str(), "done %d lost %d", &ChildDone, &ChildLost), 2) << Line;
    // A round is counted once, as done or as lost, so a client's two numbers add up to 60.
    EXPECT_EQ(ChildDone + ChildLost, Rounds);
    Done += ChildDone;
    Lost += ChildLost;
    EXPECT_EQ(Child->Wait(), 0);
  }
  TORVDatabaseManager* Database = Admin->OpenDatabase(u"Test", ltShared);
  // An update whose reply was lost may or may not have been applied. With 230 done and 10 lost,
  // the counter may stand anywhere from 230 to 240; CounterValue is given both bounds.
  EXPECT_GE(CounterValue(*Database, Done, Done + Lost), Done) << "done " << Done << " lost " << Lost;
  Admin->CloseDatabase(Database);
}

// Four client processes insert a thousand rows each through remote
// cursors into one table at once: every row arrives, each under an
// identifier of its own.
TEST_F(RemoteTest, ClientProcessesInsertingThroughCursorsLeaveEveryRowUnderItsOwnIdentifier) {
  TORVRemoteSessionManager* Admin = NewSession();
  TORVDatabaseManager* Configuration = Admin->OpenDatabase(u"Configuration", ltShared);
  RunStatement(*Configuration, u"CREATE DATABASE \"Test\" PATH '" + FolderName() + u"Test'");
  Admin->CloseDatabase(Configuration);
  TORVDatabaseManager* Database = Admin->OpenDatabase(u"Test", ltShared);
  // The server hands out ID, while Client and Seq come from the inserting process. The pair tells
  // whose row it is, whatever identifier it received.
  RunStatement(*Database,
               u"CREATE TABLE R (ID INTEGER GENERATED ALWAYS AS IDENTITY, Client INTEGER, Seq INTEGER, "
               u"PRIMARY KEY (ID))");
  constexpr int32_t Processes = 4;
  constexpr int32_t Rows = 1000;
  const std::string Port = std::to_string(Server().Port());
  std::vector<std::unique_ptr<TSpawnedProcess>> Children;
  for (int32_t K = 0; K < Processes; ++K) {
    const std::string Folder = StringToUtf8(FolderName()) + "client" + std::to_string(K) + "/";
    Children.push_back(std::make_unique<TSpawnedProcess>(
        ORV_WIRE_CLIENT_PROGRAM,
        std::vector<std::string>{"inserts", Port, Folder, std::to_string(K), std::to_string(Rows)}));
    ASSERT_TRUE(Children.back()->Started());
  }
  for (auto& Child : Children) ASSERT_EQ(Child->ReadLine(120000), "ready");
  for (auto& Child : Children) {
    EXPECT_EQ(Child->ReadLine(240000), "done");
    EXPECT_EQ(Child->Wait(), 0);
  }
  std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"R", true, false));
  Cursor->SetRowsToRead(500);
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  auto Position = [&](const char16_t* Name) { return Cursor->GetColumns()->FindByName(Name, true)->GetPosition(); };
  const int32_t IDAt = Position(u"ID");
  const int32_t ClientAt = Position(u"Client");
  const int32_t SeqAt = Position(u"Seq");
  std::set<int32_t> Identifiers;
  std::set<std::pair<int32_t, int32_t>> Inserted;
  int32_t Read = 0;
  // The bound on Read ends the loop after 4001 rows should the cursor never report its end; the
  // count below then fails instead of the test hanging.
  for (Cursor->First(); !Cursor->GetEOF() && Read <= Processes * Rows; Cursor->Next()) {
    ++Read;
    Cursor->GetCurrentRow(*Row, false);
    TORVRowValues& Values = *Row->GetValues();
    EXPECT_FALSE(Values.GetItems(IDAt)->GetNull());
    Identifiers.insert(Values.GetItems(IDAt)->GetAsInteger());
    Inserted.emplace(Values.GetItems(ClientAt)->GetAsInteger(), Values.GetItems(SeqAt)->GetAsInteger());
  }
  EXPECT_EQ(Read, Processes * Rows);
  // The sets drop duplicates, so a size equal to the row count proves that no identifier, and
  // below no pair of client and sequence number, came twice.
  EXPECT_EQ(Identifiers.size(), static_cast<size_t>(Processes * Rows));
  EXPECT_EQ(Inserted.size(), static_cast<size_t>(Processes * Rows));
  // The pairs sort by client first, so the first and last of them give the lowest and highest
  // client number.
  EXPECT_EQ(Inserted.begin()->first, 0);
  EXPECT_EQ(Inserted.rbegin()->first, Processes - 1);
  // The cursor is freed before the database it was opened from is closed.
  Cursor.reset();
  Admin->CloseDatabase(Database);
}

}  // namespace orv::test
