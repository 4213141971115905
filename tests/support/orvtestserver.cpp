/*
 * Runs a complete server inside the test process and drives clients against it. The constructor
 * gives the engine a dispatch table extended with two test requests, applies loopback defaults,
 * lets the test adjust them and then opens it; the port is known from then on. Clients made here
 * speak to it over real sockets, and RunClientRounds repeats whole session lives to check that
 * each reply belongs to its request. After Close the engine is gone, so the accessors that reach
 * through it must not be called.
 */
#include "tests/support/orvtestserver.h"

#include <utility>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvsessionmgr.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "net/orvcommsmgr.h"
#include "net/orvserversessionmgr.h"
#include "platform/orvplatformtime.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv::test {

namespace {

void TestEcho(TORVServerThread&, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
  // The value is taken out before StartWriting begins the reply; code 0 is what the clients here
  // treat as success.
  const int32_t Value = Request.GetStream().ReadInteger();
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(Value);
  Request.FinishWriting();
}

// Runs Steps steps and reports a percentage after each one: with 4 steps the session sees 25, 50,
// 75 and 100. A refusal at the second report ends the loop with Done at 2, as the refused step
// counts, and Completed false. With no steps the loop and its division are skipped, and the reply
// is 0 and true.
void TestProgress(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetStream();
  const int32_t Steps = Stream.ReadInteger();
  const int32_t StepMs = Stream.ReadInteger();
  Thread.BindCallbacks(Session);
  Thread.SetProgressSessionManager(&Session);
  // Takes the session back out of the thread however the handler ends, an exception included, so
  // that the thread keeps no pointer to it after the request.
  struct TClear {
    TORVServerThread& Thread;
    ~TClear() { Thread.SetProgressSessionManager(nullptr); }
  } Clear{Thread};
  int32_t Done = 0;
  bool Completed = true;
  {
    // The inner block ends the progress scope before the reply is written.
    TORVProgressScope Scope(Session);
    for (int32_t Step = 0; Step < Steps; ++Step) {
      if (StepMs > 0) Sleep(static_cast<uint32_t>(StepMs));
      ++Done;
      if (!Session.DoProgress(Done * 100 / Steps)) {
        Completed = false;
        break;
      }
    }
  }
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(Done);
  Request.GetStream().WriteBoolean(Completed);
  Request.FinishWriting();
}

}  // namespace

void RegisterTestRequests(TORVServerDispatch& Dispatch) {
  Dispatch.Register(dmRequest, TestEchoCode, TestEcho);
  Dispatch.Register(dmRequest, TestProgressCode, TestProgress);
}

TTestServer::TTestServer(const TORVString& Folder, const TConfigure& Configure)
    : FDispatch(TORVServerDispatch::Standard()) {
  RegisterTestRequests(FDispatch);
  FEngine = CreateEngineManager<TORVServerEngineManager>();
  auto Creator = std::make_unique<TORVServerThreadCreator>();
  FCreator = Creator.get();
  // The threads' options point into this object, so FDispatch must outlive the engine; it is
  // declared before FEngine and is therefore destroyed after it.
  FCreator->Options().Dispatch = &FDispatch;
  FEngine->SetServerThreadFactory(std::move(Creator));
  FEngine->GetSettings().SetConfigPath(Folder);
  FEngine->SetAddress(u"127.0.0.1");
  // Port 0 lets the system pick a free port, so servers of parallel tests do not collide. The real
  // number can be read back after Open.
  FEngine->SetPort(0);
  TORVStringsList Everyone;
  Everyone.Add(u"*");
  FEngine->SetAuthorizedAddresses(Everyone);
  // Runs after the defaults, so a test can override them, and before Open.
  if (Configure) Configure(*FEngine, FDispatch);
  FEngine->Open();
  FPort = static_cast<uint16_t>(FEngine->GetServerSocket().GetSocketWrapper()->GetLocalPort());
}

TTestServer::~TTestServer() { Close(); }

void TTestServer::Close() {
  // A test may close the server itself; the destructor's later call then finds nothing to do.
  if (FEngine == nullptr) return;
  FEngine->Close();
  FEngine.reset();
}

std::unique_ptr<TWireClient> TTestServer::NewClient(TWireIdentity Identity) const {
  return std::make_unique<TWireClient>(FPort, std::move(Identity));
}

std::unique_ptr<TWireClient> TTestServer::LoggedInClient(TWireIdentity Identity) const {
  auto Client = NewClient(std::move(Identity));
  // The session has to exist before a login can be sent on it; NewClient alone opens just the
  // socket.
  if (Client->Connect().Code != 0) return nullptr;
  if (Client->Login(ServerAdminName, ServerAdminPassword).Code != 0) return nullptr;
  return Client;
}

int32_t TTestServer::ActiveThreads() { return FEngine->GetServerSocket().GetSocketWrapper()->GetActiveThreads(); }

}  // namespace orv::test

namespace orv::test {

namespace {

std::string Describe(const char* Step, int32_t ClientID, int32_t Round, const TWireReply& Reply) {
  return std::string(Step) + " failed for client " + std::to_string(ClientID) + " in round " +
         std::to_string(Round) + ": code " + std::to_string(Reply.Code) + " " + StringToUtf8(Reply.Message());
}

}  // namespace

bool RunClientRounds(uint16_t Port, int32_t ClientID, int32_t Rounds, std::string& Failure) {
  TWireIdentity Identity;
  Identity.ProcessName = u"RoundClient:" + IntToString(ClientID);
  // Counts from 1, so client 0 does not send a thread id of 0.
  Identity.ThreadID = ClientID + 1;
  // Runs on through all rounds and is not reset, so a stale or repeated reply shows up as a wrong
  // number. The tenth round echoes 91 to 100 and then, after its reconnect, 101.
  int32_t Counter = 0;
  for (int32_t Round = 0; Round < Rounds; ++Round) {
    auto Client = std::make_unique<TWireClient>(Port, Identity);
    Client->SetWaitMs(ClientRoundWaitMs);
    TWireReply Reply = Client->Connect();
    if (Reply.Code != 0) {
      Failure = Describe("connect", ClientID, Round, Reply);
      return false;
    }
    Reply = Client->Login(ServerAdminName, ServerAdminPassword);
    if (Reply.Code != 0) {
      Failure = Describe("login", ClientID, Round, Reply);
      return false;
    }
    for (int32_t K = 0; K < 10; ++K) {
      ++Counter;
      Reply = Client->Request(TestEchoCode, TWireBody().Int32(Counter).Bytes());
      if (Reply.Code != 0 || Reply.Reader().Int32() != Counter) {
        Failure = Describe("echo", ClientID, Round, Reply) + " (expected " + std::to_string(Counter) + ")";
        return false;
      }
    }
    // True in rounds 9, 19 and so on; a run of fewer than 10 rounds does not test reconnecting.
    if (Round % 10 == 9) {
      // The handle and unique id live in the client, so they are copied before it is replaced.
      // Close sends no logout: the new client then asks for the same session.
      const int32_t Handle = Client->Handle();
      const TORVString UniqueID = Client->UniqueID();
      Client->Close();
      Client = std::make_unique<TWireClient>(Port, Identity);
      Client->SetWaitMs(ClientRoundWaitMs);
      Reply = Client->Reconnect(Handle, UniqueID);
      if (Reply.Code != 0) {
        Failure = Describe("reconnect", ClientID, Round, Reply);
        return false;
      }
      ++Counter;
      Reply = Client->Request(TestEchoCode, TWireBody().Int32(Counter).Bytes());
      if (Reply.Code != 0 || Reply.Reader().Int32() != Counter) {
        Failure = Describe("echo after reconnect", ClientID, Round, Reply);
        return false;
      }
    }
    // No reply to the logout is read; the server closing the connection is taken as its
    // confirmation.
    Client->Logout();
    if (!Client->WaitClosed(ClientRoundWaitMs)) {
      Failure = "logout did not close the connection of client " + std::to_string(ClientID);
      return false;
    }
  }
  return true;
}

}  // namespace orv::test
