/*
 * Drives a running test server over loopback sockets with wire clients and checks both ends: the
 * code, text and bytes of the replies, and the sessions, log events and traces the engine keeps. A
 * connection goes through handshake, login and requests, and the tests probe what is accepted in
 * each of these states and what becomes of the session when the connection ends. Derived fixtures
 * assign Configure in their constructors to hook login events, a request handler or tracing into
 * the server. Server work runs on other threads, so state that changes after a close or a ping is
 * polled with WaitUntil instead of being read once.
 */
#include "net/orvserverthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverlayout.h"
#include "net/orvserversessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvtesttext.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::TWireBody;
using test::WaitUntil;
using test::TWireClient;
using test::TWireIdentity;
using test::TWireReader;
using test::TWireReply;

// Versions are scaled by 10,000 with the hundredths in the upper two of the four decimals: 23800
// is 2.38 and 10900 is 1.09.
constexpr TORVCurrency Version(int64_t Scaled) { return TORVCurrency::FromScaled(Scaled); }

// The defaults make a usable identity, so a test case overrides just the part it is about, such as
// a thread id of 0 or a version of 21500 (2.15).
TWireIdentity IdentityOf(int64_t VersionScaled, const TORVString& ProcessName = u"WireTest:1", int32_t ThreadID = 1) {
  TWireIdentity Identity;
  Identity.Version = Version(VersionScaled);
  Identity.ProcessName = ProcessName;
  Identity.ThreadID = ThreadID;
  return Identity;
}

using test::Text;

// The handle is the one argument of the text, so a reconnect refused for a wrong identity and one
// to a session that has ended are expected to read the same.
TORVString SessionGoneText(int32_t Handle) {
  return FormatString(ORV_SESSION_NOT_FOUND_ERROR.Format, {IntToString(Handle)});
}

// Adds two helpers to the server fixture. CountEvents reads the log through a local session of its
// own on the same engine, opened and freed in each call, so a test can compare counts taken before
// and after a step. DroppedSession leaves behind a logged-in session without a connection, which
// is what a reconnect test starts from.
class ServerThreadTest : public test::ServerTest {
 protected:
  // Events of the server's log with Category, FunctionCode and ErrorCode.
  int32_t CountEvents(int32_t Category, int32_t FunctionCode, int32_t ErrorCode) {
    auto* Session = CreateSessionManager<TORVLocalSessionManager>(&Server().Engine(), false, true);
    Session->Open(u"Reader", u"Reader", u"Reads the log");
    int32_t Count = 0;
    for (const test::TStoredEvent& Event : test::StoredEvents(*Session))
      if (Event.Category == Category && Event.FunctionCode == FunctionCode && Event.ErrorCode == ErrorCode) ++Count;
    Session->Close();
    FreeSessionManager(Session);
    return Count;
  }

  // A client logged in, its session then left by dropping the connection.
  void DroppedSession(int32_t& Handle, TORVString& UniqueID) {
    // A failed ASSERT returns from this helper alone and needs a void function, which is why the
    // results come back by reference. After such a failure the caller goes on with the values it
    // passed in.
    auto Client = Server().LoggedInClient();
    ASSERT_NE(Client, nullptr);
    Handle = Client->Handle();
    UniqueID = Client->UniqueID();
    Client->Close();
    // The server notices the dropped connection in its own time. Without this wait a following
    // reconnect could meet a session that still counts as connected, which is the take-over case
    // and not the one wanted here.
    ASSERT_TRUE(WaitUntil([this] { return Server().Engine().GetConnectedSessionCount() == 0; }));
  }
};

TEST_F(ServerThreadTest, RequestsBeforeTheHandshakeAndUnknownCodesGetInvalidRequest) {
  auto Client = Server().NewClient();
  // The same codes are sent in three states: before the handshake, after it, and after the login.
  // A refusal must leave the connection usable, because the next step runs on the same client.
  TWireReply Reply = Client->Request(fcOpenDatabase);
  EXPECT_EQ(Reply.Code, ORV_INVALID_REQUEST_ERROR.Code);
  EXPECT_EQ(Reply.Message(), ORV_INVALID_REQUEST_ERROR.Format);
  EXPECT_EQ(Client->Request(fcSetSequenceRange).Code, ORV_INVALID_REQUEST_ERROR.Code);
  // The connection stays for the handshake.
  ASSERT_EQ(Client->Connect().Code, 0);
  EXPECT_EQ(Client->Request(fcSetSequenceRange).Code, ORV_INVALID_REQUEST_ERROR.Code);
  EXPECT_EQ(Client->Request(123456).Code, ORV_INVALID_REQUEST_ERROR.Code);
  // One session per connection: a second handshake is refused and the
  // first session stays.
  EXPECT_EQ(Client->Request(fcConnectSession, test::WireConnectBody(TWireIdentity())).Code,
            ORV_INVALID_REQUEST_ERROR.Code);
  // The handle and unique id are the right ones of this very session, so the refusal comes from
  // the connection already having a session and not from a failed lookup.
  EXPECT_EQ(Client->Request(fcReconnectSession, test::WireReconnectBody(TWireIdentity(), Client->Handle(),
                                                                          Client->UniqueID()))
                .Code,
            ORV_INVALID_REQUEST_ERROR.Code);
  // One session means the refused handshakes neither created a second nor removed the first.
  EXPECT_EQ(Server().Engine().GetSessionCount(), 1);
  ASSERT_EQ(Client->Login(test::ServerAdminName, test::ServerAdminPassword).Code, 0);
  EXPECT_EQ(Client->Request(fcSetSequenceRange).Code, ORV_INVALID_REQUEST_ERROR.Code);
  EXPECT_EQ(Client->Request(fcCancelSequenceRange).Code, ORV_INVALID_REQUEST_ERROR.Code);
}

TEST_F(ServerThreadTest, APingGetsNoAnswerAndKeepsTheConnection) {
  auto Client = Server().NewClient();
  Client->Ping();
  // Closed is also what ReadMessage gives when nothing arrives in the 300 ms. That the connection
  // is in fact open is shown by the Connect and the Login that succeed on the same client
  // afterwards.
  EXPECT_EQ(Client->ReadMessage(300).Code, TWireReply::Closed);
  EXPECT_EQ(Client->Connect().Code, 0);
  Client->Ping();
  EXPECT_EQ(Client->ReadMessage(300).Code, TWireReply::Closed);
  EXPECT_EQ(Client->Login(test::ServerAdminName, test::ServerAdminPassword).Code, 0);
}

TEST_F(ServerThreadTest, ConnectRepliesFollowTheClientsVersion) {
  // Pairs a scaled version with whether the connect reply ends in a unique id. 21600 and 21500 lie
  // on either side of the change: 2.16 gets the id, 2.15 does not.
  struct TCase {
    int64_t Version;
    bool UniqueID;
  };
  // 2.00 ends its body after field 15, 2.27 after field 17.
  const TCase Cases[] = {{23800, true}, {21600, true}, {21500, false}, {22700, true}, {20000, false}, {10800, false}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Version);
    auto Client = Server().NewClient(IdentityOf(Case.Version));
    TWireReply Reply = Client->Connect();
    ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
    TWireReader Reader = Reply.Reader();
    // The reads follow the order of the reply's fields, so one field too many or too few shifts
    // the later ones or shows up in the Left check at the end.
    EXPECT_EQ(Reader.Currency(), WireProtocolVersion);
    EXPECT_EQ(Reader.Int32(), 2);
    EXPECT_EQ(Reader.String(), u"ORVQUANDRIX");
    const int32_t Handle = Reader.Int32();
    EXPECT_GT(Handle, 0);
    if (Case.UniqueID) {
      TORVString UniqueID = Reader.String();
      EXPECT_FALSE(UniqueID.empty());
      // With false the session is looked up without being locked, so no Unlock belongs to it; the
      // calls that pass true are paired with one.
      auto* Session = Server().Engine().AcquireServerSession(Handle, false);
      ASSERT_NE(Session, nullptr);
      EXPECT_EQ(UniqueID, Session->GetUniqueID());
    }
    EXPECT_EQ(Reader.Left(), 0);
    // Error replies carry a line and a column from 1.09.
    Reply = Client->Login(test::ServerAdminName, u"wrong");
    EXPECT_EQ(Reply.Code, ORV_LOGIN_ERROR.Code);
    TWireReader Error = Reply.Reader();
    EXPECT_FALSE(Error.String().empty());
    // Line and column take 4 bytes each. Of the cases only 10800 lies below 10900 and expects
    // nothing after the text; 20000 and above expect 8 bytes.
    EXPECT_EQ(Error.Left(), Case.Version >= 10900 ? 8 : 0);
  }
}

TEST_F(ServerThreadTest, TheFirstReplyTravelsInClearAndLaterOnesFollowTheClient) {
  for (const bool Encrypted : {false, true}) {
    SCOPED_TRACE(Encrypted);
    TWireIdentity Identity;
    Identity.Encrypted = Encrypted;
    // Works on a bare wire end and not on a TWireClient, because the test has to see the bytes as
    // they travel.
    test::TWireEnd End;
    End.Connect(Server().Port());
    // The handshake itself goes out in clear in both rounds; only the identity in its body asks
    // for encryption.
    End.SendRaw(test::WireMessage(fcConnectSession, test::WireConnectBody(Identity), 0, false));
    TORVBytes Header = End.ReceiveRaw(ORVCommsHeaderSize);
    ASSERT_EQ(Header.size(), size_t{ORVCommsHeaderSize});
    // Bytes 16 to 19 of the header hold the length of the whole message, header included, lowest
    // byte first. Bytes 40 01 00 00 in hex give 64 + 256 = 320, and the next read takes 320 less
    // the header size.
    const int32_t Aligned = Header[16] | Header[17] << 8 | Header[18] << 16 | Header[19] << 24;
    TORVBytes Body = End.ReceiveRaw(Aligned - ORVCommsHeaderSize);
    TWireReader Reader(Body);
    Reader.Currency();
    Reader.Int32();
    // The body was handed to the reader without any decryption, so finding this text in it proves
    // that the reply travelled in clear.
    EXPECT_EQ(Reader.String(), u"ORVQUANDRIX");
    // The next reply is encrypted exactly when the client asked.
    End.SendRaw(test::WireMessage(fcSetSequenceRange, TORVBytes(), 0, Encrypted));
    // The expected reply is built as whole wire bytes and compared as such, so a wrong header, a
    // missing encryption or a short read all fail. Its body is the text alone, without the line
    // and column that a login error carries.
    const TORVBytes Expected = test::WireMessage(
        ORV_INVALID_REQUEST_ERROR.Code, TWireBody().String(ORV_INVALID_REQUEST_ERROR.Format).Bytes(), 0, Encrypted);
    EXPECT_EQ(End.ReceiveRaw(static_cast<int32_t>(Expected.size())), Expected);
  }
}

TEST_F(ServerThreadTest, RefusedHandshakesAnswerCloseAndLogTheirFunction) {
  int32_t Handle = 0;
  TORVString UniqueID;
  // The reconnect cases use a real handle and unique id, so the rule under test is the one reason
  // left to refuse them.
  DroppedSession(Handle, UniqueID);
  struct TCase {
    const char* Name;
    bool EncryptedOnly;
    bool Reconnect;
    int32_t Code;
    TORVString Message;
  };
  const TORVString Blocked = FormatString(ORV_ADDRESS_BLOCKED_ERROR.Format, {u"127.0.0.1"});
  const TCase Cases[] = {
      {"encrypted only, connect", true, false, ORV_ENCRYPTION_REQUIRED_ERROR.Code, ORV_ENCRYPTION_REQUIRED_ERROR.Format},
      {"encrypted only, reconnect", true, true, ORV_ENCRYPTION_REQUIRED_ERROR.Code,
       ORV_ENCRYPTION_REQUIRED_ERROR.Format},
      {"blocked, connect", false, false, ORV_ADDRESS_BLOCKED_ERROR.Code, Blocked},
      {"blocked, reconnect", false, true, ORV_ADDRESS_BLOCKED_ERROR.Code, Blocked},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVStringsList Block;
    // Both settings are written in each round, so one rule is in force at a time: the encryption
    // cases run with an empty block list, and the blocked cases with EncryptedOnly off. The
    // pattern 127.0.0.* covers the client's 127.0.0.1.
    if (!Case.EncryptedOnly) Block.Add(u"127.0.0.*");
    Server().Engine().SetBlockedAddresses(Block);
    Server().Engine().SetEncryptedOnly(Case.EncryptedOnly);
    const int32_t Function = Case.Reconnect ? fcReconnectSession : fcConnectSession;
    const int32_t Before = CountEvents(LogCategoryError, Function, Case.Code);
    auto Client = Server().NewClient();
    TWireReply Reply = Case.Reconnect ? Client->Reconnect(Handle, UniqueID) : Client->Connect();
    EXPECT_EQ(Reply.Code, Case.Code);
    EXPECT_EQ(Reply.Message(), Case.Message);
    EXPECT_TRUE(Client->WaitClosed());
    // The log is read once the close has been seen, since the reply alone does not show that the
    // server is done with the handshake. The count is per function, so a refused reconnect logged
    // as a connect would fail here.
    EXPECT_EQ(CountEvents(LogCategoryError, Function, Case.Code), Before + 1);
  }
  // The last round leaves the block list set, and with it the reconnect below would be refused as
  // well.
  Server().Engine().SetBlockedAddresses(TORVStringsList());
  Server().Engine().SetEncryptedOnly(false);
  // The refused reconnects left the session for its own client.
  auto Client = Server().NewClient();
  EXPECT_EQ(Client->Reconnect(Handle, UniqueID).Code, 0);
}

TEST_F(ServerThreadTest, AReconnectNeedsProcessNameThreadIDAndTheUniqueID) {
  int32_t Handle = 0;
  TORVString UniqueID;
  DroppedSession(Handle, UniqueID);
  struct TCase {
    const char* Name;
    TWireIdentity Identity;
    TORVString UniqueID;
  };
  // Each case spoils one part of an otherwise valid reconnect. The last one sends the right unique
  // id but as version 2.15, which is below the first version that gets one.
  const TCase Cases[] = {
      {"empty process name", IdentityOf(23800, u""), UniqueID},
      {"thread id 0", IdentityOf(23800, u"WireTest:1", 0), UniqueID},
      {"no unique id", IdentityOf(23800), u""},
      {"another unique id", IdentityOf(23800), u"{00000000-0000-0000-0000-000000000000}"},
      {"a client before unique ids", IdentityOf(21500), UniqueID},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Client = Server().NewClient(Case.Identity);
    TWireReply Reply = Client->Reconnect(Handle, Case.UniqueID);
    EXPECT_EQ(Reply.Code, ORV_SESSION_NOT_FOUND_ERROR.Code);
    EXPECT_EQ(Reply.Message(), SessionGoneText(Handle));
    EXPECT_TRUE(Client->WaitClosed());
  }
  auto Client = Server().NewClient();
  // Runs after the refusals on purpose: its success shows that five failed attempts did not end
  // the session or change its unique id.
  ASSERT_EQ(Client->Reconnect(Handle, UniqueID).Code, 0);
  // Back on a logged-in session, the client is past the pre-login limit.
  TWireBody Large;
  Large.Int32(7);
  // The loop adds the limit rounded down to a multiple of 4, and the leading 7 adds 4 bytes more,
  // so the body exceeds the pre-login limit for any value of it. The 7 is what the echo has to
  // bring back.
  for (int K = 0; K < ORVServerPreLoginMaxMessageSize / 4; ++K) Large.Int32(K);
  TWireReply Reply = Client->Request(test::TestEchoCode, Large.Bytes());
  EXPECT_EQ(Reply.Code, 0);
  EXPECT_EQ(Reply.Reader().Int32(), 7);
}

// A peer that read a session's handle and unique id off the connect reply
// cannot take over a session opened encrypted by reconnecting in clear: it
// is refused before the client's own connection is touched, and only a
// reconnect that asks for encryption, as the client's own does, is let in.
TEST_F(ServerThreadTest, ASessionOpenedEncryptedIsReconnectedOnlyEncrypted) {
  TWireIdentity Encrypted;
  Encrypted.Encrypted = true;
  auto Owner = Server().LoggedInClient(Encrypted);
  ASSERT_NE(Owner, nullptr);
  auto Eavesdropper = Server().NewClient();
  TWireReply Reply = Eavesdropper->Reconnect(Owner->Handle(), Owner->UniqueID());
  EXPECT_EQ(Reply.Code, ORV_ENCRYPTION_REQUIRED_ERROR.Code);
  EXPECT_TRUE(Eavesdropper->WaitClosed());
  EXPECT_EQ(CountEvents(LogCategoryError, fcReconnectSession, ORV_ENCRYPTION_REQUIRED_ERROR.Code), 1);
  // The echo goes over the owner's old connection, so it shows that both the connection and the
  // session outlived the refused attempt.
  EXPECT_EQ(Owner->Request(test::TestEchoCode, TWireBody().Int32(3).Bytes()).Reader().Int32(), 3);

  auto Returning = Server().NewClient(Encrypted);
  // The owner is still connected here. A valid reconnect does not wait for the older connection to
  // drop; it takes the session over, and the server closes the older one.
  ASSERT_EQ(Returning->Reconnect(Owner->Handle(), Owner->UniqueID()).Code, 0);
  EXPECT_TRUE(Owner->WaitClosed());
  EXPECT_EQ(Returning->Request(test::TestEchoCode, TWireBody().Int32(4).Bytes()).Reader().Int32(), 4);
}

// Counts the login events and refuses the user name Refused in them, leaving AllowLogin as it came
// for other names. The counter is atomic because the event is raised while the server handles a
// login, and the test's thread resets and reads it.
class LoginServerThreadTest : public ServerThreadTest {
 protected:
  LoginServerThreadTest() {
    Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch&) {
      Engine.SetOnSessionManagerLoginEvent([this](const TORVString& UserName, const TORVString&, const TORVString&,
                                                  const TORVString&, int32_t, TORVCurrency, int32_t,
                                                  bool& AllowLogin) {
        ++LoginEvents;
        if (UserName == u"Refused") AllowLogin = false;
      });
    };
  }
  std::atomic<int32_t> LoginEvents{0};
};

TEST_F(LoginServerThreadTest, LoginChecksItsCountsAndAsksTheLoginEvent) {
  const TORVString NotAllowed = FormatString(ORV_LOGIN_ERROR.Format, {ORV_LOGIN_NOT_ALLOWED_MSG});
  // Events tells how far a login came: 0 means it was turned down before the event was asked, 1
  // that the event saw it. NotAllowed tells which text goes with the error code, which is the same
  // in all cases.
  struct TCase {
    const char* Name;
    TORVBytes Body;
    int32_t Events;
    bool NotAllowed;
  };
  // The limit is 80 characters for both name and password. The two bare counts have no characters
  // behind them, so they must be refused on the count itself and not after an attempt to read that
  // many.
  const TCase Cases[] = {
      {"81 characters", test::WireLoginBody(TORVString(81, u'a'), u"x"), 0, true},
      {"a password of 81 characters", test::WireLoginBody(u"Administrator", TORVString(81, u'a')), 0, true},
      {"count -1", TWireBody().Int32(-1).Bytes(), 0, true},
      {"count 2,000,000,000", TWireBody().Int32(2000000000).Bytes(), 0, true},
      {"refused by the event", test::WireLoginBody(u"Refused", u"x"), 1, true},
      // 80 characters pass the check and fail as an unknown user.
      {"80 characters", test::WireLoginBody(TORVString(80, u'a'), u"x"), 1, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The counter is shared by the rounds and must start at 0 in each, or the expected 0 and 1
    // would depend on the order of the cases.
    LoginEvents = 0;
    auto Client = Server().NewClient();
    ASSERT_EQ(Client->Connect().Code, 0);
    TWireReply Reply = Client->Request(fcLoginToSession, Case.Body);
    EXPECT_EQ(Reply.Code, ORV_LOGIN_ERROR.Code);
    EXPECT_EQ(Reply.Message() == NotAllowed, Case.NotAllowed) << Text(Reply.Message());
    EXPECT_EQ(LoginEvents, Case.Events);
    // The session is still there to log in.
    EXPECT_EQ(Client->Login(test::ServerAdminName, test::ServerAdminPassword).Code, 0);
  }
}

TEST_F(LoginServerThreadTest, MissingCredentialsAreAskedForWithALoginCallback) {
  auto Client = Server().NewClient();
  ASSERT_EQ(Client->Connect().Code, 0);
  int32_t Asked = 0;
  Client->SetCallbackHandler([&Asked](int32_t Code, TWireReader& Callback, TWireBody& Answer) {
    EXPECT_EQ(Code, fcLoginCallback);
    ++Asked;
    // The two strings are read only to reach the Boolean behind them. The answer must be written
    // in the order shown, with name and password between two Booleans.
    Callback.String();
    Callback.String();
    EXPECT_TRUE(Callback.Boolean());
    Answer.Boolean(true).String(test::ServerAdminName).String(test::ServerAdminPassword).Boolean(true);
    return true;
  });
  // Login returns after the callback has been answered, so its code 0 already covers the
  // credentials supplied by the handler, and Asked can be checked at once.
  EXPECT_EQ(Client->Login(u"", u"").Code, 0);
  EXPECT_EQ(Asked, 1);
  EXPECT_EQ(Client->Request(test::TestEchoCode, TWireBody().Int32(5).Bytes()).Code, 0);
}

TEST_F(ServerThreadTest, LogoutSendsNothingClosesAndEndsTheSession) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  // Handle and unique id are copied before the logout, because the reconnect below has to offer
  // the correct pair. Only then does its refusal prove that the session is gone, unlike after a
  // dropped connection.
  const int32_t Handle = Client->Handle();
  const TORVString UniqueID = Client->UniqueID();
  EXPECT_EQ(Server().Engine().GetSessionCount(), 1);
  Client->Logout();
  EXPECT_TRUE(Client->WaitClosed());
  EXPECT_TRUE(WaitUntil([this] { return Server().Engine().GetSessionCount() == 0; }));
  auto Again = Server().NewClient();
  TWireReply Reply = Again->Reconnect(Handle, UniqueID);
  EXPECT_EQ(Reply.Code, ORV_SESSION_NOT_FOUND_ERROR.Code);
  EXPECT_EQ(Reply.Message(), SessionGoneText(Handle));
}

TEST_F(ServerThreadTest, AConnectionThatEndsBeforeLoginFreesItsSession) {
  auto Client = Server().NewClient();
  ASSERT_EQ(Client->Connect().Code, 0);
  EXPECT_EQ(Server().Engine().GetSessionCount(), 1);
  // The same close after a login would keep the session for a reconnect, as DroppedSession relies
  // on. Before the login there is nothing to come back to, and the count falls to 0.
  Client->Close();
  EXPECT_TRUE(WaitUntil([this] { return Server().Engine().GetSessionCount() == 0; }));
}

TEST_F(ServerThreadTest, RowLockingParametersReachTheSession) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  // The body holds protocol, retries, wait and row change detection in this order. Retries and
  // wait get different values, 7 and 250, so that swapping them would be noticed.
  TWireReply Reply = Client->Request(fcSetSessionRowLockingParameters,
                                     TWireBody().Byte(rpOptimistic).Int32(7).Int32(250).Boolean(true).Bytes());
  ASSERT_EQ(Reply.Code, 0);
  EXPECT_TRUE(Reply.Body.empty());
  auto* Session = Server().Engine().AcquireServerSession(Client->Handle(), false);
  ASSERT_NE(Session, nullptr);
  EXPECT_EQ(Session->GetRowLockProtocol(), rpOptimistic);
  EXPECT_EQ(Session->GetRowLockRetries(), 7);
  EXPECT_EQ(Session->GetRowLockWait(), 250);
  EXPECT_TRUE(Session->GetDetectRowChanges());
  // A protocol the engine does not have is taken as the pessimistic one,
  // as at connect.
  Reply = Client->Request(fcSetSessionRowLockingParameters, TWireBody().Byte(9).Int32(1).Int32(1).Boolean(false).Bytes());
  EXPECT_EQ(Reply.Code, 0);
  EXPECT_EQ(Session->GetRowLockProtocol(), rpPessimistic);
}

// While the client answers a progress callback it may ask what the
// callback list holds and nothing else; its answer decides whether the
// operation goes on.
TEST_F(ServerThreadTest, CallbacksServeTheirOwnListAndTheAnswerDecides) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  int32_t Callbacks = 0;
  TWireClient* Raw = Client.get();
  // The handler runs inside the Request call further down, on the test's own thread, so it may
  // capture locals by reference and count without a lock.
  Client->SetCallbackHandler([&](int32_t Code, TWireReader&, TWireBody& Answer) {
    EXPECT_EQ(Code, fcProgressCallback);
    if (++Callbacks == 2) {
      // Uses Send and ReadMessage and not Request, because the outer Request on this client is
      // still waiting for its own reply.
      Raw->Send(fcGetServerName);
      TWireReply Name = Raw->ReadMessage();
      EXPECT_EQ(Name.Code, 0);
      EXPECT_EQ(Name.Message(), u"ORVSrvr");
      // The list includes both handshakes and the logout: none of them may take effect in the
      // middle of a callback, and each gets an error reply that must be read before the callback
      // is answered.
      for (const int32_t Other : {fcOpenDatabase, fcConnectSession, fcReconnectSession, fcLogoutFromSession}) {
        Raw->Send(Other);
        EXPECT_EQ(Raw->ReadMessage().Code, ORV_INVALID_REQUEST_ERROR.Code) << Other;
      }
      // A ping meanwhile gets no answer either.
      Raw->Ping();
    }
    // Callbacks 1 to 3 are answered with true and the fourth with false, so the operation of 50
    // steps stops early. Its reply then gives a count below 50 and false.
    Answer.Boolean(Callbacks < 4);
    return true;
  });
  TWireReply Reply = Client->Request(test::TestProgressCode, TWireBody().Int32(50).Int32(0).Bytes());
  ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
  TWireReader Reader = Reply.Reader();
  const int32_t Done = Reader.Int32();
  EXPECT_LT(Done, 50);
  EXPECT_FALSE(Reader.Boolean());
  // The session is free again for the next request.
  EXPECT_EQ(Client->Request(test::TestEchoCode, TWireBody().Int32(3).Bytes()).Reader().Int32(), 3);
}

// A reconnect of the same session cancels the running request: it sends no
// further progress callback and stops, so that its lock comes free.
TEST_F(ServerThreadTest, AReconnectCancelsTheRunningRequestsProgress) {
  auto First = Server().LoggedInClient();
  ASSERT_NE(First, nullptr);
  const int32_t Handle = First->Handle();
  const TORVString UniqueID = First->UniqueID();
  // Looked up without the lock, since the request started below needs it and the handler only
  // polls a flag of the session.
  TORVServerUserSessionManager* Session = Server().Engine().AcquireServerSession(Handle, false);
  ASSERT_NE(Session, nullptr);
  std::unique_ptr<std::thread> Reconnecting;
  // Starts as Closed and not 0, so a reconnect that never got an answer cannot pass for a
  // successful one.
  std::atomic<int32_t> ReconnectCode{TWireReply::Closed};
  int32_t Callbacks = 0;
  First->SetCallbackHandler([&](int32_t Code, TWireReader&, TWireBody& Answer) {
    EXPECT_EQ(Code, fcProgressCallback);
    if (++Callbacks == 2) {
      // The reconnect waits for the lock and marks the request's progress.
      Reconnecting = std::make_unique<std::thread>([&] {
        // Needs a thread of its own: Reconnect returns only when the session's lock is free, and
        // the running request holds it until this callback is answered. Called in place, the two
        // would wait for each other.
        auto Second = Server().NewClient();
        ReconnectCode = Second->Reconnect(Handle, UniqueID).Code;
      });
      // The answer is held back until the reconnect has marked the session. Sent earlier, it could
      // let the operation make another callback, and the count of exactly 2 below would depend on
      // timing.
      EXPECT_TRUE(WaitUntil([Session] { return Session->GetProgressAborted(); }));
    }
    // Answers true, so that only the reconnect can be the cause of the operation stopping.
    Answer.Boolean(true);
    return true;
  });
  TWireReply Reply = First->Request(test::TestProgressCode, TWireBody().Int32(10000).Int32(1).Bytes());
  ASSERT_NE(Reconnecting, nullptr);
  // Joining before the checks makes the reconnect's code final, and a thread object destroyed
  // while still joinable would terminate the process.
  Reconnecting->join();
  EXPECT_EQ(Callbacks, 2);
  EXPECT_EQ(ReconnectCode, 0);
  // The older connection is closed by the take-over; its reply, when it
  // came, says the operation stopped.
  if (Reply.Code == 0) {
    TWireReader Reader = Reply.Reader();
    EXPECT_LT(Reader.Int32(), 10000);
    EXPECT_FALSE(Reader.Boolean());
  }
  EXPECT_TRUE(First->WaitClosed());
}

// A session that its own connection's end could not lock still names that
// connection's thread, which then serves another client. Taking the
// session over closes nothing of that other client's.
TEST_F(ServerThreadTest, ATakeOverLeavesTheNewClientOfTheSessionsOlderThreadAlone) {
  TORVServerEngineManager& Engine = Server().Engine();
  auto First = Server().LoggedInClient();
  ASSERT_NE(First, nullptr);
  const int32_t Handle = First->Handle();
  const TORVString UniqueID = First->UniqueID();
  // The short wait makes the ending connection give up quickly on the lock that the test takes in
  // the next step.
  Engine.SetSessionLockWait(50);
  TORVServerUserSessionManager* Session = Engine.AcquireServerSession(Handle, true);
  ASSERT_NE(Session, nullptr);
  First->Close();
  ASSERT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }));
  // The connection's thread is done, yet the session still counts as connected, because it could
  // not be locked to record the end. This is the state the test needs.
  EXPECT_TRUE(Session->GetConnected());
  // With exactly one idle thread the next client must land on the thread the session still names.
  // With more, the test could pass without meeting the case.
  ASSERT_EQ(Engine.GetServerSocket().GetSocketWrapper()->GetIdleThreads(), 1);
  // The only idle thread, the session's older one, serves this client.
  auto Other = Server().LoggedInClient();
  ASSERT_NE(Other, nullptr);
  // The lock is given back and the normal wait restored before the take-over, which has to lock
  // the session itself.
  Session->Unlock();
  Engine.SetSessionLockWait(test::WireWaitMs);
  auto Taking = Server().NewClient();
  ASSERT_EQ(Taking->Reconnect(Handle, UniqueID).Code, 0);
  // Other's echo shows that its connection was not closed along with the session's older one;
  // Taking's echo shows that the session works on its new connection.
  for (TWireClient* Client : {Other.get(), Taking.get()}) {
    const TWireReply Reply = Client->Request(test::TestEchoCode, TWireBody().Int32(5).Bytes());
    EXPECT_EQ(Reply.Code, 0);
    EXPECT_EQ(Reply.Reader().Int32(), 5);
  }
}

// A handler that names a handle its session does not know is answered
// 1103 with the text alone, and stops.
class FindServerThreadTest : public ServerThreadTest {
 protected:
  static constexpr int32_t FindCode = 20010;
  // Registers a handler that looks up one handle both as a database and as a cursor.
  FindServerThreadTest() {
    Configure = [](TORVServerEngineManager&, TORVServerDispatch& Dispatch) {
      Dispatch.Register(dmRequest, FindCode,
                        [](TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
                          const int32_t Handle = Request.GetStream().ReadInteger();
                          // For an unknown handle both lookups run, because the second is tried
                          // when the first gives nullptr. The handler writes no error itself, so
                          // the answer the client gets comes from the lookups, and the test checks
                          // that it holds the text just once.
                          const bool Found = Thread.FindDatabaseManager(Request, Session, Handle) != nullptr ||
                                             Thread.FindCursor(Request, Session, Handle) != nullptr;
                          if (!Found) return;
                          Request.StartWriting(0);
                          Request.FinishWriting();
                        });
    };
  }
};

TEST_F(FindServerThreadTest, AnUnknownHandleIsAnInvalidRequest) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  TWireReply Reply = Client->Request(FindCode, TWireBody().Int32(12345).Bytes());
  EXPECT_EQ(Reply.Code, ORV_INVALID_REQUEST_ERROR.Code);
  TWireReader Reader = Reply.Reader();
  EXPECT_EQ(Reader.String(), ORV_INVALID_REQUEST_ERROR.Format);
  EXPECT_EQ(Reader.Left(), 0);
}

// Switches tracing on and keeps a record of each trace event: function, result, info and the
// client's process name and address.
class TraceServerThreadTest : public ServerThreadTest {
 protected:
  struct TTraced {
    int32_t Function;
    int32_t Result;
    TORVString Info;
    TORVString ProcessName;
    TORVString Address;
  };
  TraceServerThreadTest() {
    Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch&) {
      Engine.SetTracing(true);
      Engine.SetOnServerEngineManagerTraceEvent(
          [this](TORVCurrency, int32_t, const TORVString&, const TORVString& Address, const TORVString& ProcessName,
                 const TORVString&, const TORVString&, int32_t, bool, TORVCommsTrace& Trace) {
            // Events arrive on the server's side while the test polls the list, so both ends take
            // the same lock.
            std::lock_guard<std::mutex> Guard(TracesLock);
            Traces.push_back({Trace.FunctionCode, Trace.ResultCode, Trace.Info, ProcessName, Address});
          });
    };
  }
  // Returns a copy and leaves the list as it is, so polling it in WaitUntil loses no records.
  std::vector<TTraced> TakeTraces() {
    std::lock_guard<std::mutex> Guard(TracesLock);
    return Traces;
  }
  std::mutex TracesLock;
  std::vector<TTraced> Traces;
};

// Each request and reply is traced with the client's identity; a ping has
// a request trace and no reply.
TEST_F(TraceServerThreadTest, RequestsAndRepliesAreTracedWithTheClient) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  Client->Ping();
  // Five records are two each for connect and login and one for the ping. The ping has no reply to
  // wait for, so its trace has to be polled for.
  ASSERT_TRUE(WaitUntil([this] { return TakeTraces().size() >= 5; }));
  const std::vector<TTraced> Seen = TakeTraces();
  ASSERT_EQ(Seen.size(), 5u);
  // A result of -1 marks the trace of a request; a reply's trace has its result code, here 0.
  const int32_t Expected[][2] = {{fcConnectSession, -1},
                                 {fcConnectSession, 0},
                                 {fcLoginToSession, -1},
                                 {fcLoginToSession, 0},
                                 {fcPingServer, -1}};
  for (size_t K = 0; K < Seen.size(); ++K) {
    SCOPED_TRACE(K);
    EXPECT_EQ(Seen[K].Function, Expected[K][0]);
    EXPECT_EQ(Seen[K].Result, Expected[K][1]);
    EXPECT_EQ(Seen[K].ProcessName, u"WireTest:1");
    EXPECT_EQ(Seen[K].Address, u"127.0.0.1");
  }
  EXPECT_EQ(Seen[1].Info, u"Handle: " + IntToString(Client->Handle()));
}

// Shortens the server's timeout to 400 ms. The base SetUp must run first, as the options belong to
// the server, and they are changed before a test connects its first client.
class TimeoutServerThreadTest : public ServerThreadTest {
 protected:
  static constexpr int32_t TimeoutMs = 400;
  void SetUp() override {
    ServerThreadTest::SetUp();
    Server().ThreadOptions().TimeoutMilliseconds = TimeoutMs;
  }
};

TEST_F(TimeoutServerThreadTest, ASilentConnectionIsClosedWithoutAReply) {
  auto Client = Server().NewClient();
  ASSERT_EQ(Client->Connect().Code, 0);
  const auto Start = std::chrono::steady_clock::now();
  // Waits up to 20 × 400 = 8,000 ms, which leaves room for a slow machine. The lower bound is 200
  // ms and not 400, because Start is taken after the reply, when the server may already be
  // counting.
  EXPECT_TRUE(Client->WaitClosed(20 * TimeoutMs));
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(TimeoutMs / 2));
  EXPECT_TRUE(WaitUntil([this] { return Server().Engine().GetSessionCount() == 0; }));
}

TEST_F(TimeoutServerThreadTest, PingsEveryHalfTimeoutKeepTheConnection) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  // Eight rounds of 200 ms make 1,600 ms, four times the timeout, so the connection survives only
  // if each ping restarts the wait.
  for (int K = 0; K < 8; ++K) {
    std::this_thread::sleep_for(std::chrono::milliseconds(TimeoutMs / 2));
    Client->Ping();
  }
  EXPECT_EQ(Client->Request(test::TestEchoCode, TWireBody().Int32(11).Bytes()).Reader().Int32(), 11);
}

TEST_F(TimeoutServerThreadTest, ASilentClientDuringACallbackEndsTheConnection) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  // Send does not wait for an answer, so the first callback can be read by hand and then left
  // unanswered.
  Client->Send(test::TestProgressCode, TWireBody().Int32(100).Int32(0).Bytes());
  EXPECT_EQ(Client->ReadMessage().Code, fcProgressCallback);
  EXPECT_TRUE(Client->WaitClosed(20 * TimeoutMs));
  // The logged-in session stays for a reconnect.
  EXPECT_TRUE(WaitUntil([this] { return Server().Engine().GetConnectedSessionCount() == 0; }));
  // A timeout ends the connection but not a logged-in session, whereas the silent client above,
  // which never logged in, lost its session too.
  EXPECT_EQ(Server().Engine().GetSessionCount(), 1);
}

TEST_F(ServerThreadTest, AMessageAboveThePreLoginLimitClosesTheConnection) {
  TWireBody Large;
  // The body comes to the limit rounded down to a multiple of 4; the header in front of it takes
  // the whole message above the limit.
  for (int K = 0; K < ORVServerPreLoginMaxMessageSize / 4; ++K) Large.Int32(K);
  for (const bool Connected : {false, true}) {
    SCOPED_TRACE(Connected);
    auto Client = Server().NewClient();
    if (Connected) {
      ASSERT_EQ(Client->Connect().Code, 0);
    }
    try {
      Client->Send(fcLoginToSession, Large.Bytes());
    } catch (const EORVBaseException&) {
      // The server may close before the whole message is out.
    }
    EXPECT_EQ(Client->ReadMessage().Code, TWireReply::Closed);
    EXPECT_TRUE(Client->WaitClosed());
  }
  // Although larger messages were announced, the largest buffer recorded before a login stays
  // within the limit.
  EXPECT_LE(Server().ThreadOptions().LargestPreLoginBuffer, ORVServerPreLoginMaxMessageSize);
  // After a login the normal maximum applies.
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  TWireBody Echo;
  Echo.Int32(9);
  // As large as the refused message plus 4 bytes, so only the login makes the difference.
  for (int K = 0; K < ORVServerPreLoginMaxMessageSize / 4; ++K) Echo.Int32(K);
  EXPECT_EQ(Client->Request(test::TestEchoCode, Echo.Bytes()).Reader().Int32(), 9);
}

}  // namespace
}  // namespace orv
