/*
 * Tests the server's client sessions, the log events they write and the engine's address lists,
 * all through direct calls. The session tests attach fake server threads to a session and read
 * back the thread's handle and close count, the session's fields and the engine's counts. The
 * fixture's clock and event list are shared state: the life test sets Now before a step whose time
 * it checks, and takes the recorded events once all steps are done.
 */
#include "net/orvserversessionmgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "base/orvfunccode.h"
#include "core/orvstrings.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvserverenginemgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvlogmgr.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/net/orvfakeserverthread.h"
#include "tests/net/orvservertest.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

using test::TFakeServerThread;
using TEventList = test::TServerEventList;

using ServerSessionTest = test::TServerEngineTest;

TEST_F(ServerSessionTest, ClientSessionLifeAttachesAndDetachesThreadsAndReportsEachStep) {
  Now = 5000000;
  TORVServerUserSessionManager* Session = NewClientSession();
  EXPECT_EQ(Session->GetCreated(), 5000000);
  EXPECT_FALSE(Session->GetConnected());
  // Sessions of other kinds never count inside the server.
  auto* Other = CreateSessionManager<TORVLocalSessionManager>(Engine.get(), false, true);
  EXPECT_EQ(Engine->GetSessionCount(), 1);
  EXPECT_EQ(Engine->GetConnectedSessionCount(), 0);

  TFakeServerThread First(u"127.0.0.1", 77, true, TORVCurrency::FromScaled(21600), 5);
  Now = 5001000;
  Session->Connect(&First);
  // Connecting links both sides: the thread learns the session's handle, and the session reports
  // the thread's address, ID, version, build and encryption.
  EXPECT_EQ(First.GetSessionHandle(), Session->GetHandle());
  EXPECT_EQ(Session->GetThread(), &First);
  EXPECT_EQ(Session->GetAddress(), u"127.0.0.1");
  EXPECT_EQ(Session->GetThreadID(), 77);
  EXPECT_EQ(Session->GetVersion(), TORVCurrency::FromScaled(21600));
  EXPECT_EQ(Session->GetBuild(), 5);
  EXPECT_TRUE(Session->GetEncrypted());
  EXPECT_EQ(Session->GetLastConnected(), 5001000);
  EXPECT_EQ(Engine->GetConnectedSessionCount(), 1);
  Session->Connect(&First);  // the same thread again changes nothing
  // A count of 0 shows that the repeated Connect did not close the thread and attach it again.
  EXPECT_EQ(First.CloseCount(), 0);

  Session->Login(test::AdminName, test::AdminPassword);

  Now = 5002000;
  Session->Disconnect();
  EXPECT_EQ(First.CloseCount(), 1);
  EXPECT_EQ(First.GetSessionHandle(), 0);
  EXPECT_FALSE(Session->GetConnected());
  EXPECT_FALSE(Session->GetEncrypted());
  // The time moves on at a disconnect as well as at a connect, here from 5001000 to 5002000.
  EXPECT_EQ(Session->GetLastConnected(), 5002000);
  EXPECT_EQ(Session->GetCurrentUserName(), test::AdminName);  // a disconnected session keeps its user
  EXPECT_EQ(Engine->GetSessionCount(), 1);
  EXPECT_EQ(Engine->GetConnectedSessionCount(), 0);
  Session->Disconnect();  // nothing attached: nothing happens
  EXPECT_EQ(First.CloseCount(), 1);

  TFakeServerThread Second(u"10.0.0.2", 78);
  Session->Connect(&Second);
  EXPECT_EQ(Second.GetSessionHandle(), Session->GetHandle());
  EXPECT_EQ(Session->GetAddress(), u"10.0.0.2");
  // Second is built without the encryption argument, so the flag must not carry over from First.
  EXPECT_FALSE(Session->GetEncrypted());

  Session->Logout();
  Session->Logout();  // logged out already: no second event
  Session->Disconnect();
  Session->Close();
  Session->Close();
  // Making the session gives the open event, and eleven calls follow. The four repeated ones
  // (connect, disconnect, logout, close) report nothing, which leaves eight events in all.
  const TEventList Expected = {{meOpen, Session},  {meConnect, Session},    {meLogin, Session},
                               {meDisconnect, Session}, {meConnect, Session}, {meLogout, Session},
                               {meDisconnect, Session}, {meClose, Session}};
  EXPECT_EQ(TakeEvents(), Expected);
  FreeSessionManager(Session);
  FreeSessionManager(Other);
  EXPECT_EQ(Engine->GetSessionCount(), 0);
}

// A reconnect can reach a session whose older connection the server has
// not yet seen end: that connection must no longer act for the session.
TEST_F(ServerSessionTest, ConnectingToANewThreadDetachesTheOlderOne) {
  TORVServerUserSessionManager* Session = NewClientSession();
  TFakeServerThread Older(u"127.0.0.1", 1), Newer(u"127.0.0.1", 2);
  Session->Connect(&Older);
  Session->Connect(&Newer);
  EXPECT_EQ(Older.CloseCount(), 1);
  EXPECT_EQ(Older.GetSessionHandle(), 0);
  EXPECT_EQ(Newer.CloseCount(), 0);
  EXPECT_EQ(Newer.GetSessionHandle(), Session->GetHandle());
  EXPECT_EQ(Session->GetThread(), &Newer);
  EXPECT_EQ(Session->GetThreadID(), 2);
  // Two connects still make one connected session: the count follows sessions, not threads.
  EXPECT_EQ(Engine->GetConnectedSessionCount(), 1);
  // The session goes while Newer is still attached, and before that thread object leaves its
  // scope.
  FreeSessionManager(Session);
}

// What the log records of a client: its address, thread and encryption on
// every event, its version and build only on connect, reconnect and
// disconnect events (on others they stay the engine's).
TEST_F(ServerSessionTest, LogEventsCarryTheClientsIdentity) {
  TORVServerUserSessionManager* Session = NewClientSession();
  TFakeServerThread Thread(u"127.0.0.9", 4242, true, TORVCurrency::FromScaled(21600), 7);
  Session->Connect(&Thread);
  struct TCase {
    int32_t Function;
    bool ClientVersion;
  };
  const TCase Cases[] = {{fcConnectSession, true},
                         {fcReconnectSession, true},
                         {fcDisconnectSession, true},
                         {fcLoginToSession, false},
                         {fcCloseSession, false}};
  for (const TCase& Case : Cases) Session->LogEvent(LogCategoryError, Case.Function, 0, u"event");
  TORVLogManager& Log = *Session->GetLogManager();
  TORVLogEvent Event(&Log);
  std::vector<TCase> Seen;
  Log.BeginRead();
  for (bool Found = Log.First(Event); Found; Found = Log.Next(Event)) {
    // The log may hold other events as well, so the description picks out the ones written here.
    // The checks in this loop are not fatal, so EndRead is reached even when one fails.
    if (Event.GetDescription() != u"event") continue;
    EXPECT_EQ(Event.GetAddress(), u"127.0.0.9");
    EXPECT_EQ(Event.GetThreadID(), 4242);
    EXPECT_TRUE(Event.GetEncrypted());
    EXPECT_EQ(Event.GetSessionID(), Session->GetHandle());
    // Version and build must both be the client's. If either differs, both must be the engine's,
    // so a mixture of the two fails.
    const bool ClientVersion = Event.GetVersion() == TORVCurrency::FromScaled(21600) && Event.GetBuild() == 7;
    if (!ClientVersion) {
      EXPECT_EQ(Event.GetVersion(), Engine->GetVersion());
      EXPECT_EQ(Event.GetBuild(), Engine->GetBuildNumber());
    }
    Seen.push_back({Event.GetFunctionCode(), ClientVersion});
  }
  Log.EndRead();
  // The size must match before the loop below uses the same index in both lists. The comparison
  // also requires the log to return the events in the order they were written.
  ASSERT_EQ(Seen.size(), std::size(Cases));
  for (size_t K = 0; K < Seen.size(); ++K) {
    EXPECT_EQ(Seen[K].Function, Cases[K].Function);
    EXPECT_EQ(Seen[K].ClientVersion, Cases[K].ClientVersion) << "function " << Cases[K].Function;
  }
  FreeSessionManager(Session);
}

TEST(ServerEngine, BareEngineAdmitsNobodyAndAddressListsApplyAtOnce) {
  auto Engine = CreateEngineManager<TORVServerEngineManager>();
  EXPECT_TRUE(Engine->IsServerEngineManager());
  // No address is authorized yet, so even the local one is refused.
  EXPECT_FALSE(Engine->CheckAddress(u"127.0.0.1"));
  TORVStringsList Authorized, Blocked, Read;
  Authorized.Add(u"127.0.0.*");
  Engine->SetAuthorizedAddresses(Authorized);
  EXPECT_TRUE(Engine->CheckAddress(u"127.0.0.1"));
  Blocked.Add(u"127.0.0.1");
  Engine->SetBlockedAddresses(Blocked);
  EXPECT_FALSE(Engine->CheckAddress(u"127.0.0.1"));
  EXPECT_TRUE(Engine->CheckAddress(u"127.0.0.2"));
  // The engine keeps its own copy.
  Authorized.Clear();
  EXPECT_TRUE(Engine->CheckAddress(u"127.0.0.2"));
  Engine->GetAuthorizedAddresses(Read);
  ASSERT_EQ(Read.GetCount(), 1);
  EXPECT_EQ(Read.GetStrings(0), u"127.0.0.*");
}

}  // namespace
}  // namespace orv
