// A remote session across a stop and a restart of the server executable,
// run as a child process in a folder of its own on 127.0.0.1 and a free
// port.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvdbmgr.h"
#include "net/orvremotesession.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvhostrestarttest.h"
#include "tests/support/orvpasswordwriter.h"
#include "tests/support/orvremotetest.h"

namespace orv::test {
namespace {

class RemoteRestartTest : public HostRestartTest {
 protected:
  RemoteRestartTest() : HostRestartTest(ORV_SERVER_PROGRAM) {}
  void TearDown() override {
    FreeSessionManager(Session);
    HostRestartTest::TearDown();
  }

  void OpenSession() {
    Session->SetPort(Port());
    Session->SetPingInterval(1);
    Session->Open(u"RestartTest", u"Restart", u"");
    // With nothing stored the host's start gave the Administrator the
    // start-up key.
    Session->Login(ServerAdminName, StartupKey);
  }

  TORVRemoteSessionManager* Session = nullptr;
};

TEST_F(RemoteRestartTest, RequestsFailWhileTheServerIsDownAndTheSessionOpensAgainOnceItIsBack) {
  Session = CreateSessionManager<TORVRemoteSessionManager>(Client.get(), false);
  StartServer();
  OpenSession();
  CreateCounterDatabase(*Session, Utf8ToString((Folder() / "host").string() + "/"));
  int32_t Committed = 0;
  for (const int Signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(Signal == SIGKILL ? "SIGKILL" : "SIGTERM");
    TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);
    for (int32_t I = 0; I < 3; ++I) {
      RunStatement(*Database, u"UPDATE C SET n = n + 1");
      ++Committed;
    }
    StopServer(Signal);
    TORVString Message;
    const int32_t First = RaisedCode([&] { RunStatement(*Database, u"UPDATE C SET n = n + 1"); }, &Message);
    EXPECT_TRUE(First == ORV_SERVER_CONNECTION_LOST_ERROR.Code || First == ORV_SERVER_CONNECT_ERROR.Code)
        << First << " " << StringToUtf8(Message);
    for (int32_t I = 0; I < 2; ++I) {
      EXPECT_EQ(RaisedCode([&] { Session->GetRemoteServerName(); }, &Message), ORV_SERVER_CONNECT_ERROR.Code);
      EXPECT_EQ(StringToUtf8(Message).rfind("A connection to the server at '127.0.0.1' cannot be established (", 0),
                0u)
          << StringToUtf8(Message);
    }
    StartServer();
    // Nothing is sent again: the server no longer knows the session.
    EXPECT_EQ(RaisedCode([&] { RunStatement(*Database, u"UPDATE C SET n = n + 1"); }),
              ORV_SESSION_NOT_FOUND_ERROR.Code);
    // Ping ticks meanwhile raise nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Session->CloseDatabase(Database);
    Session->Close();
    OpenSession();
    Database = Session->OpenDatabase(u"Test", ltShared);
    EXPECT_EQ(CounterValue(*Database, Committed, Committed), Committed);
    Session->CloseDatabase(Database);
  }
}

// A cursor left open across a kill and restart of the host: its next
// request meets a server that no longer knows the session, and freeing it
// afterwards raises nothing.
TEST_F(RemoteRestartTest, ACursorOpenAcrossARestartFailsItsNextRequestAndIsFreedQuietly) {
  Session = CreateSessionManager<TORVRemoteSessionManager>(Client.get(), false);
  StartServer();
  OpenSession();
  CreateCounterDatabase(*Session, Utf8ToString((Folder() / "host").string() + "/"));
  TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);
  std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"C", false, false));
  Cursor->First();
  ASSERT_FALSE(Cursor->GetEOF());
  StopServer(SIGKILL);
  StartServer();
  TORVString Message;
  EXPECT_EQ(RaisedCode([&] { Cursor->First(); }, &Message), ORV_SESSION_NOT_FOUND_ERROR.Code)
      << StringToUtf8(Message);
  EXPECT_EQ(RaisedCode([&] { Cursor.reset(); }), 0);
  EXPECT_EQ(RaisedCode([&] { Session->CloseDatabase(Database); }), 0);
  Session->Close();
  // The session starts afresh on the restarted host, the row as committed.
  OpenSession();
  Database = Session->OpenDatabase(u"Test", ltShared);
  EXPECT_EQ(CounterValue(*Database, 0, 0), 0);
  Session->CloseDatabase(Database);
}

}  // namespace
}  // namespace orv::test
