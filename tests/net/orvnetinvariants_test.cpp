// The invariants of the server's engine manager, its listener, a client
// session, a transport, and the client's remote session and cursor, as
// their CheckInvariants assert them: each holds after ordinary use, and
// breaking one behind the object's back (through the test hook) is caught.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "catalog/orvcursor.h"
#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvremotecursor.h"
#include "net/orvremotesession.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "net/orvsocket.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/net/orvfakeserverthread.h"
#include "tests/net/orvservertest.h"
#include "tests/net/orvtestlistener.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtestaccess.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

class ServerInvariants : public test::TServerEngineTest {};
class RemoteInvariants : public test::RemoteTest {};

// The open engine holds its log and job sessions and job threads
// together; a job session lost behind its back is caught, and the close
// leaves all of them gone.
TEST_F(ServerInvariants, AJobSessionLostBehindTheEnginesBackIsCaught) {
  Engine->CheckInvariants();
  TORVServerSystemSessionManager*& JobSession = TORVTestAccess::JobSession(*Engine);
  TORVServerSystemSessionManager* Kept = JobSession;
  JobSession = nullptr;
  EXPECT_THROW(Engine->CheckInvariants(), std::logic_error);
  JobSession = Kept;
  Engine->CheckInvariants();
  Engine->Close();
  Engine->CheckInvariants();
}

// The busy table's count is the number of threads in it.
TEST_F(ServerInvariants, AListenerBusyCountOffItsTableIsCaught) {
  TORVServerSocketWrapper& Listener = *Engine->GetServerSocket().GetSocketWrapper();
  Listener.CheckInvariants();
  int32_t& Busy = TORVTestAccess::BusyThreadCount(Listener);
  ++Busy;
  EXPECT_THROW(Listener.CheckInvariants(), std::logic_error);
  --Busy;
  Listener.CheckInvariants();
}

// A connection that leaves the busy table before a later one keeps the
// count and the table in step (the table's handles stay given out up to
// the highest one), and the count off by one is caught there too.
TEST(ListenerInvariants, AConnectionLeavingBeforeALaterOneKeepsTheCountInStep) {
  test::TWatchdog Watchdog("the listener invariants test");
  test::TTestListener Listener(4);
  Listener.Listen();
  TORVServerSocketWrapper& Socket = Listener.Socket();
  std::unique_ptr<TORVClientSocketWrapper> Clients[2];
  for (int32_t Index = 0; Index < 2; ++Index) {
    Clients[Index] = std::make_unique<TORVClientSocketWrapper>();
    Clients[Index]->Open(u"", u"127.0.0.1", u"", Listener.Port(), test::WireWaitMs, true);
    ASSERT_TRUE(test::TTestListener::WaitUntil([&] { return Socket.GetActiveThreads() == Index + 1; }));
  }
  Clients[0]->Disconnect();
  ASSERT_TRUE(test::TTestListener::WaitUntil([&] { return Socket.GetActiveThreads() == 1; }));
  Socket.CheckInvariants();
  int32_t& Busy = TORVTestAccess::BusyThreadCount(Socket);
  ++Busy;
  EXPECT_THROW(Socket.CheckInvariants(), std::logic_error);
  --Busy;
  Clients[1]->Disconnect();
  ASSERT_TRUE(test::TTestListener::WaitUntil([&] { return Socket.GetActiveThreads() == 0; }));
  Socket.CheckInvariants();
}

// A client session's handlers are put aside only while it is detached:
// attached again, a session that still claims them aside is caught.
TEST_F(ServerInvariants, AnAttachedSessionWithItsHandlersAsideIsCaught) {
  test::TFakeServerThread First(u"127.0.0.1", 1);
  test::TFakeServerThread Second(u"127.0.0.1", 2);
  TORVServerUserSessionManager* Session = ConnectClient(First);
  Session->Login(test::AdminName, test::AdminPassword);
  Session->CheckInvariants();
  // Disconnect and reconnect walk the session through both states, each
  // asserting its invariants at its end.
  ASSERT_TRUE(Engine->DisconnectServerSession(Session->GetHandle()));
  Session->CheckInvariants();
  Second.SetClientUniqueID(Session->GetUniqueID());
  ASSERT_TRUE(Engine->ReconnectServerSession(&Second, Session->GetHandle()));
  EXPECT_EQ(Second.GetSessionHandle(), Session->GetHandle());
  Session->CheckInvariants();
  bool& Saved = TORVTestAccess::HandlersSaved(*Session);
  Saved = true;
  EXPECT_THROW(Session->CheckInvariants(), std::logic_error);
  Saved = false;
  Session->CheckInvariants();
  EXPECT_TRUE(Engine->RemoveServerSession(Session->GetHandle()));
}

// A transport is opened exactly while it has a socket.
TEST(TransportInvariants, AnOpenFlagWithoutASocketIsCaught) {
  test::TWireLoopback Wire;
  TORVCommsManager& Transport = Wire.Client.Transport();
  Transport.CheckInvariants();
  bool& Opened = TORVTestAccess::Opened(Transport);
  ASSERT_TRUE(Opened);
  Opened = false;
  EXPECT_THROW(Transport.CheckInvariants(), std::logic_error);
  Opened = true;
  Transport.Close();
  Transport.CheckInvariants();
}

// A remote session's transport is open exactly while it is connected.
TEST_F(RemoteInvariants, ASessionDisconnectedBehindItsTransportsBackIsCaught) {
  TORVRemoteSessionManager* Session = NewSession();
  Session->CheckInvariants();
  std::atomic<bool>& Connected = TORVTestAccess::Connected(*Session);
  ASSERT_TRUE(Connected);
  Connected = false;
  EXPECT_THROW(Session->CheckInvariants(), std::logic_error);
  Connected = true;
  Session->CheckInvariants();
}

// The row cache holds whole records, and its position stands just past
// a record's row number; moves across and beyond a batch keep that, and
// a position inside a record is caught.
TEST_F(RemoteInvariants, ARowCachePositionInsideARecordIsCaught) {
  TORVRemoteSessionManager* Session = NewSession();
  test::CreateCounterDatabase(*Session, FolderName());
  TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);
  for (int32_t Row = 1; Row <= 6; ++Row)
    test::RunStatement(*Database, u"INSERT INTO C VALUES (" + IntToString(Row) + u")");
  std::unique_ptr<TORVCursor> Opened(Database->OpenTable(u"", u"C", false, false));
  auto* Cursor = dynamic_cast<TORVRemoteCursor*>(Opened.get());
  ASSERT_NE(Cursor, nullptr);
  Cursor->SetRowsToRead(3);
  Cursor->First();
  for (int32_t Step = 0; Step < 8; ++Step) {
    Cursor->Next();
    Cursor->CheckInvariants();
  }
  Cursor->Last();
  Cursor->Prior();
  Cursor->CheckInvariants();
  TORVMemoryStream& Cache = TORVTestAccess::RowCache(*Cursor);
  ASSERT_GT(Cache.GetSize(), 0);
  const int64_t Position = Cache.GetPosition();
  Cache.SetPosition(Position + 1);
  EXPECT_THROW(Cursor->CheckInvariants(), std::logic_error);
  Cache.SetPosition(Position);
  Cursor->CheckInvariants();
  Opened.reset();
  Session->CloseDatabase(Database);
}

}  // namespace
}  // namespace orv
