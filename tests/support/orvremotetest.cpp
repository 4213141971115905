/*
 * Supplies both ends of the remote tests: request handlers registered on a real server, a fixture
 * that opens client sessions against it, and a scripted server that speaks only the connect reply
 * itself. Each handler reads its arguments first, then starts, fills and finishes the reply; Count
 * and Slow are the client calls that match two of them. The counter and insert loops run a whole
 * client session and report failure through a string, with RaisedCode turning exceptions into the
 * codes that decide between retry, loss and failure.
 */
#include "tests/support/orvremotetest.h"

#include <memory>
#include <utility>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvliteral.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvsessionmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "platform/orvplatformtime.h"

namespace orv::test {

namespace {

// Each run raises the counter, so a request that the server carried out twice shows in the number
// returned. The lock covers only the increment, and a Key out of range throws from at() before any
// reply is started.
void RemoteCount(TRemoteCounters& Counters, TORVCommsRequest& Request) {
  const int32_t Key = Request.GetStream().ReadInteger();
  int32_t Value = 0;
  {
    std::lock_guard<std::mutex> Guard(Counters.Lock);
    Value = ++Counters.Values.at(static_cast<size_t>(Key));
  }
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(Value);
  Request.FinishWriting();
}

// Nothing is sent during the wait, unlike RemoteStatusThenSlow, where a status message precedes
// it.
void RemoteSlow(TORVCommsRequest& Request) {
  const int32_t Ms = Request.GetStream().ReadInteger();
  Sleep(static_cast<uint32_t>(Ms));
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(1);
  Request.FinishWriting();
}

// Runs the callbacks in a fixed order before the reply is started. The reply then carries 42 and
// the value Continue has after DoProgress.
void RemoteCallbacks(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  Thread.BindCallbacks(Session);
  Thread.SetProgressSessionManager(&Session);
  // Clears the progress session on every way out, also when a callback throws, so the thread does
  // not keep a pointer to this session after the request.
  struct TClear {
    TORVServerThread& Thread;
    ~TClear() { Thread.SetProgressSessionManager(nullptr); }
  } Clear{Thread};
  Thread.DoStatusMessage(u"status");
  Thread.DoLogMessage(u"log");
  bool Continue = true;
  Thread.DoProgress(50, Continue);
  const EORVException Boom(1234, u"boom", 3, 4);
  Thread.DoDebugNotification(7, &Boom, false);
  Thread.DoDebugCompletion(true);
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(42);
  Request.GetStream().WriteBoolean(Continue);
  Request.FinishWriting();
}

void RemoteStatusThenSlow(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
  const int32_t Ms = Request.GetStream().ReadInteger();
  Thread.DoStatusMessage(u"status");
  Sleep(static_cast<uint32_t>(Ms));
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(1);
  Request.FinishWriting();
}

// Only the leading count is read here and sent back; the handler does not look at whatever follows
// it in the request.
void RemoteBulk(TORVCommsRequest& Request) {
  const int32_t Count = Request.GetStream().ReadInteger();
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(Count);
  Request.FinishWriting();
}

}  // namespace

// The handler for RemoteCountCode holds Counters by reference, so Counters must outlive the use of
// Dispatch.
void RegisterRemoteRequests(TORVServerDispatch& Dispatch, TRemoteCounters& Counters) {
  Dispatch.Register(dmRequest, RemoteCountCode,
                    [&Counters](TORVServerThread&, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
                      RemoteCount(Counters, Request);
                    });
  Dispatch.Register(dmRequest, RemoteSlowCode,
                    [](TORVServerThread&, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
                      RemoteSlow(Request);
                    });
  Dispatch.Register(dmRequest, RemoteCallbacksCode, RemoteCallbacks);
  Dispatch.Register(dmRequest, RemoteStatusThenSlowCode, RemoteStatusThenSlow);
  Dispatch.Register(dmRequest, RemoteFailCode,
                    [](TORVServerThread&, TORVCommsRequest&, TORVServerUserSessionManager&) {
                      // Thrown before StartWriting, so the handler leaves no half-written reply
                      // behind.
                      throw EORVException(777, u"bad request", 5, 6);
                    });
  Dispatch.Register(dmRequest, RemoteBulkCode,
                    [](TORVServerThread&, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
                      RemoteBulk(Request);
                    });
  // The server's name outside callbacks too, which changes nothing and so
  // may be sent again after a lost reply.
  const TORVServerRequestHandler* Name = Dispatch.Find(dmCallback, fcGetServerName);
  if (Name != nullptr && Dispatch.Find(dmRequest, fcGetServerName) == nullptr)
    Dispatch.Register(dmRequest, fcGetServerName, *Name);
}

// Configure is set in the constructor so that it is in place before SetUp runs. It names the
// engine and adds the test requests.
RemoteTest::RemoteTest() {
  Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch& Dispatch) {
    Engine.SetName(RemoteServerName);
    RegisterRemoteRequests(Dispatch, Counters);
  };
}

void RemoteTest::SetUp() {
  ServerTest::SetUp();
  Client = CreateEngineManager<TORVEngineManager>();
  Client->GetSettings().SetConfigPath(FolderName());
  Client->Open();
}

// Goes from the dependent to what it depends on: sessions were created on Client, and the proxy
// forwards to the server's port, so the server stops last.
void RemoteTest::TearDown() {
  for (TORVRemoteSessionManager*& Session : Sessions) FreeSessionManager(Session);
  Sessions.clear();
  Client.reset();
  FProxy.reset();
  ServerTest::TearDown();
}

// Port 0 means the fixture's own server; another value, such as the proxy's port, goes in its
// place. The fixture keeps ownership and frees the session in TearDown, so callers must not free
// it.
TORVRemoteSessionManager* RemoteTest::NewSession(uint16_t Port, bool Login, bool Ping) {
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(Client.get(), false);
  // Recorded before Open and Login, so a session that fails in either is still freed.
  Sessions.push_back(Session);
  Session->SetPort(Port != 0 ? Port : Server().Port());
  Session->SetPing(Ping);
  Session->Open(u"RemoteTest:1", u"RemoteSession" + IntToString(static_cast<int32_t>(Sessions.size())),
                u"A remote test session");
  if (Login) Session->Login(ServerAdminName, ServerAdminPassword);
  return Session;
}

int32_t RemoteTest::Count(TORVRemoteSessionManager& Session, int32_t Key) {
  TORVRemoteRequest Request(Session, RemoteCountCode);
  Request.Writer().WriteInteger(Key);
  return Request.Exchange().ReadInteger();
}

int32_t RemoteTest::Slow(TORVRemoteSessionManager& Session, int32_t Ms) {
  TORVRemoteRequest Request(Session, RemoteSlowCode);
  Request.Writer().WriteInteger(Ms);
  return Request.Exchange().ReadInteger();
}

// Made on the first call and shared by later ones. The server must be running by then, as its port
// is read here.
TTestProxy& RemoteTest::Proxy() {
  if (FProxy == nullptr) FProxy = std::make_unique<TTestProxy>(Server().Port());
  return *FProxy;
}

// Leaves one row with n = 0, which RunCounterRounds raises and CounterValue looks up. Folder is
// joined directly to the name Test, so it must end with a path separator.
void CreateCounterDatabase(TORVRemoteSessionManager& Session, const TORVString& Folder) {
  TORVDatabaseManager* Configuration = Session.OpenDatabase(u"Configuration", ltShared);
  RunStatement(*Configuration, u"CREATE DATABASE \"Test\" PATH '" + Folder + u"Test'");
  Session.CloseDatabase(Configuration);
  TORVDatabaseManager* Database = Session.OpenDatabase(u"Test", ltShared);
  RunStatement(*Database, u"CREATE TABLE C (n INTEGER)");
  RunStatement(*Database, u"INSERT INTO C VALUES (0)");
  Session.CloseDatabase(Database);
}

// The row count is taken before the guard frees the statement, and the guard frees it also when
// Execute throws.
int32_t RunStatement(TORVDatabaseManager& Database, const TORVString& Text) {
  TORVStatementManager* Statement = Database.PrepareStatement(Text);
  struct TFree {
    TORVDatabaseManager& Database;
    TORVStatementManager*& Statement;
    ~TFree() { Database.FreeStatementManager(Statement); }
  } Free{Database, Statement};
  Statement->Execute();
  return Statement->GetAffectedRowCount();
}

// Finds the counter without a query: setting n to itself changes no value, but the affected row
// count tells whether n matched. With n = 3 and a range of 0 to 5, the values 0, 1 and 2 affect no
// row and 3 is returned. The result is -1 when nothing in the range matches.
int32_t CounterValue(TORVDatabaseManager& Database, int32_t From, int32_t To) {
  TORVStatementManager* Statement = Database.PrepareStatement(u"UPDATE C SET n = n WHERE n = ?");
  struct TFree {
    TORVDatabaseManager& Database;
    TORVStatementManager*& Statement;
    ~TFree() { Database.FreeStatementManager(Statement); }
  } Free{Database, Statement};
  for (int32_t Value = From; Value <= To; ++Value) {
    Statement->GetParamValues()->GetParams(0)->SetAsInteger(Value);
    Statement->Execute();
    if (Statement->GetAffectedRowCount() == 1) return Value;
  }
  return -1;
}

// Done counts updates that were confirmed, Lost those that ended in a connection error. When it
// returns true, Done + Lost equals Rounds.
bool RunCounterRounds(TORVEngineManager& Client, uint16_t Port, int32_t Rounds, int32_t& Done, int32_t& Lost,
                      std::string& Failure, const std::function<void()>& OnReady) {
  Done = 0;
  Lost = 0;
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(&Client, false);
  struct TFreeSession {
    TORVRemoteSessionManager*& Session;
    ~TFreeSession() { FreeSessionManager(Session); }
  } FreeSession{Session};
  try {
    Session->SetPort(Port);
    Session->SetPingInterval(1);
    Session->Open(u"CounterClient", u"Counter", u"");
    Session->Login(ServerAdminName, ServerAdminPassword);
    TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);
    TORVStatementManager* Update = Database->PrepareStatement(u"UPDATE C SET n = n + 1");
    // Called once the statement is prepared, so the caller can tell setup from the rounds
    // themselves.
    if (OnReady) OnReady();
    for (int32_t Round = 0; Round < Rounds; ++Round) {
      for (int32_t Try = 0;; ++Try) {
        TORVString Message;
        const int32_t Code = RaisedCode([&] { Update->Execute(); }, &Message);
        if (Code == 0) {
          if (Update->GetAffectedRowCount() != 1) {
            Failure = "round " + std::to_string(Round) + " updated " + std::to_string(Update->GetAffectedRowCount());
            return false;
          }
          ++Done;
          break;
        }
        // A lost connection leaves open whether the update took effect. Trying again could count
        // one round twice, so the loop moves on to the next.
        if (Code == ORV_SERVER_CONNECTION_LOST_ERROR.Code || Code == ORV_SERVER_CONNECT_ERROR.Code) {
          ++Lost;
          break;
        }
        // A row or table lock held by another session: try again.
        if (Code < 0 || Try >= 100) {
          Failure = "round " + std::to_string(Round) + ": code " + std::to_string(Code) + " " + StringToUtf8(Message);
          return false;
        }
      }
    }
    Session->CloseDatabase(Database);
  } catch (const std::exception& E) {
    Failure = E.what();
    return false;
  }
  return true;
}

// Inserts rows with Seq from 1 to Rows under one ClientID. Database Test must already hold table R
// with the columns Client and Seq.
bool RunCursorInserts(TORVEngineManager& Client, uint16_t Port, int32_t ClientID, int32_t Rows, std::string& Failure,
                      const std::function<void()>& OnReady) {
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(&Client, false);
  struct TFreeSession {
    TORVRemoteSessionManager*& Session;
    ~TFreeSession() { FreeSessionManager(Session); }
  } FreeSession{Session};
  try {
    Session->SetPort(Port);
    Session->Open(u"InsertClient", u"Insert", u"");
    Session->Login(ServerAdminName, ServerAdminPassword);
    TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);
    {
      // The inner block ends the row and the cursor before the database they came from is closed.
      std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"R", false, false));
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      TORVColumns& Columns = *Cursor->GetColumns();
      const int32_t ClientPosition = Columns.FindByName(u"Client", true)->GetPosition();
      const int32_t SeqPosition = Columns.FindByName(u"Seq", true)->GetPosition();
      if (OnReady) OnReady();
      for (int32_t Seq = 1; Seq <= Rows; ++Seq) {
        for (int32_t Try = 0;; ++Try) {
          TORVString Message;
          const int32_t Code = RaisedCode(
              [&] {
                // The row is set up afresh on each try, so nothing from a refused insert carries
                // over.
                Cursor->InitializeRow(*Row);
                Row->GetValues()->GetItems(ClientPosition)->SetAsInteger(ClientID);
                Row->GetValues()->GetItems(SeqPosition)->SetAsInteger(Seq);
                Cursor->Insert(*Row);
              },
              &Message);
          if (Code == 0) break;
          // A lock another client holds a moment: try again.
          const bool Refused = Code == ORV_ROW_LOCK_ERROR.Code || Code == ORV_LOCK_ERROR.Code;
          // Only the two lock codes are tried again. A lost connection ends the run as a failure
          // here, unlike in RunCounterRounds.
          if (!Refused || Try >= 100) {
            Failure = "row " + std::to_string(Seq) + ": code " + std::to_string(Code) + " " + StringToUtf8(Message);
            return false;
          }
        }
      }
    }
    Session->CloseDatabase(Database);
  } catch (const std::exception& E) {
    Failure = E.what();
    return false;
  }
  return true;
}

// Gives 0 when Call returns, the engine's code for an EORVException, -1 for an abort and -2 for
// anything else. Message is left as it was for 0 and -2.
int32_t RaisedCode(const std::function<void()>& Call, TORVString* Message) {
  try {
    Call();
  } catch (const EORVException& E) {
    if (Message != nullptr) *Message = E.ErrorMsg();
    return E.ErrorCode();
  } catch (const EORVAbortException& E) {
    if (Message != nullptr) *Message = E.Message();
    return -1;
  } catch (...) {
    return -2;
  }
  return 0;
}

TFakeServer::TFakeServer(int64_t Version, THandler Handler) : FVersion(Version), FHandler(std::move(Handler)) {
  // Started in the body, after all members are built, because Run uses them at once.
  FThread = std::thread([this] { Run(); });
}

// Run looks at the flag between its 50 ms waits, so the join is short unless a handler is still
// busy.
TFakeServer::~TFakeServer() {
  FStopping = true;
  FThread.join();
}

// Returns a copy, so a test can read it while the thread goes on recording.
std::vector<std::pair<int32_t, TORVBytes>> TFakeServer::Requests() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRequests;
}

// Serves one connection at a time. The first request of each gets the connect reply, and later
// ones go to the handler.
void TFakeServer::Run() {
  while (!FStopping) {
    std::unique_ptr<TORVSocketWrapper> Socket = FListener.Accept(50);
    if (Socket == nullptr) continue;
    TWireEnd End;
    End.Transport().SetTimeoutMilliseconds(50);
    End.Transport().StayOnTimeout = false;
    End.Attach(std::move(Socket));
    End.Transport().SetInitializingConnection(true);
    bool First = true;
    while (!FStopping && End.Socket().GetConnected()) {
      TORVCommsRequest* Request = nullptr;
      try {
        Request = End.Receive();
      } catch (...) {
        // A failed receive ends this connection only; the outer loop then accepts the next.
        break;
      }
      if (Request == nullptr) {
        // Nothing within the short wait: the connection may still be alive.
        if (End.Socket().GetConnected()) continue;
        break;
      }
      const int32_t Code = Request->GetStream().GetCode();
      // The body is copied out before PutRequest hands the request back, as Request must not be
      // used after that.
      const TORVBytes Body = TWireEnd::Body(*Request);
      End.Transport().PutRequest(Request);
      {
        std::lock_guard<std::mutex> Guard(FLock);
        // Recorded before any answer, so the list also holds connect requests and pings.
        FRequests.emplace_back(Code, Body);
      }
      TWireReader Reader(Body);
      if (First) {
        First = false;
        TWireBody Reply;
        Reply.Currency(TORVCurrency::FromScaled(FVersion)).Int32(1).String(u"ORVQUANDRIX").Int32(1);
        // With FVersion 21600 the reply ends with the id string; with 21599 it ends after the
        // second integer.
        if (FVersion >= 21600) Reply.String(u"fake-unique-id");
        End.Send(0, Reply.Bytes());
        End.Transport().SetInitializingConnection(false);
        continue;
      }
      // A ping gets no reply and does not reach the handler.
      if (Code == fcPingServer) continue;
      // A handler that returns false drops the connection, which lets a test cut it at a chosen
      // request.
      if (!FHandler(End, Code, Reader)) break;
    }
    End.Close();
  }
}

}  // namespace orv::test
