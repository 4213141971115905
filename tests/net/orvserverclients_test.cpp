// The server thread against hostile peers, mangled messages, many clients at
// once and a client killed mid-request, on a live server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvdigest.h"
#include "core/orvlocktype.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserverthread.h"
#include "storage/orvenginemgr.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvspawn.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwiresql.h"
#include "tests/support/orvwirestore.h"

namespace orv {
namespace {

using test::TWireBody;
using test::WaitUntil;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

// A clock the dead-session pass reads. The hostile peers meet a short idle
// time-out, so that one that stops mid-message is dropped soon; busy
// clients keep the default.
class ServerClientsTest : public test::ServerTest {
 protected:
  static constexpr int32_t TimeoutMs = 500;
  // A loaded machine may hold a handshake's reply behind other
  // connections' log writes for seconds.
  static constexpr int32_t SlowReplyMs = 30000;
  static constexpr int32_t ExpirationSeconds = 60;

  ServerClientsTest() {
    Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch&) {
      Engine.SetClock([this] { return Now.load(); });
      Engine.SetDeadSessionExpiration(ExpirationSeconds);
      Engine.SetMaxDeadSessions(10000);
    };
  }
  // Before the test's first connection.
  void ShortenTimeout() { Server().ThreadOptions().TimeoutMilliseconds = TimeoutMs; }

  // A new client logs in, pings and is answered.
  void ExpectServed() {
    auto Client = Server().NewClient();
    Client->SetWaitMs(SlowReplyMs);
    ASSERT_EQ(Client->Connect().Code, 0);
    ASSERT_EQ(Client->Login(test::ServerAdminName, test::ServerAdminPassword).Code, 0);
    Client->Ping();
    EXPECT_EQ(Client->Request(test::TestEchoCode, TWireBody().Int32(42).Bytes()).Reader().Int32(), 42);
  }

  // Every session left is logged in: none that never logged in stays.
  bool OnlyLoggedInSessionsLeft() {
    TORVServerEngineManager& Engine = Server().Engine();
    bool Result = true;
    int32_t Handle = 0;
    TORVEngineSessionManager* Session = nullptr;
    Engine.BeginSessionManagerLoop();
    while (Engine.NextSessionManager(Handle, Session, 0, false, 0)) {
      auto* Client = dynamic_cast<TORVServerUserSessionManager*>(Session);
      if (Client != nullptr && !Client->GetLoggedIn()) Result = false;
    }
    Engine.EndSessionManagerLoop();
    return Result;
  }

  // Runs the dead-session pass once the expiration has passed.
  void ExpireDeadSessions() {
    Now += (ExpirationSeconds + 1) * int64_t{1000};
    Server().Engine().CheckForDeadServerUserSessionManagers();
  }

  std::atomic<int64_t> Now{1000000};
};

void SignatureOf(TORVDigest& Result) {
  test::TWireEnd End;
  Result.Assign(End.Settings().GetSignatureDigest());
}

// Each case on a live server: the reply code it must get (or Closed), or
// nothing to read when the client itself goes; then a new client is served.
TEST_F(ServerClientsTest, HostileInputGetsItsReplyOrACloseAndTheServerGoesOn) {
  ShortenTimeout();
  TORVDigest Good;
  SignatureOf(Good);
  const TORVDigest Wrong;
  constexpr int32_t NoRead = -2;
  struct TCase {
    const char* Name;
    bool Connect;
    std::function<TORVBytes()> Bytes;
    int32_t Expected;
    bool CloseAfter;
  };
  auto WithBody = [](TORVBytes Header, size_t BodySize) {
    Header.resize(Header.size() + BodySize, 0x5A);
    return Header;
  };
  const TCase Cases[] = {
      {"a wrong digest", false, [&] { return WithBody(test::WireHeader(Wrong, 48, 48, 0, fcConnectSession), 16); },
       TWireReply::Closed, false},
      {"AlignedSize smaller than the bytes sent", false,
       [&] { return WithBody(test::WireHeader(Good, 40, 40, 0, fcOpenDatabase), 64); }, ORV_INVALID_REQUEST_ERROR.Code,
       false},
      {"AlignedSize 2,147,483,608 and nothing after", false,
       [&] { return test::WireHeader(Good, 2147483608, 2147483608, 0, fcConnectSession); }, TWireReply::Closed, false},
      {"a body cut short, then the connection closed", false,
       [&] { return WithBody(test::WireHeader(Good, 1024, 1024, 0, fcConnectSession), 100); }, NoRead, true},
      {"compression code 95 over an uncompressed body", false,
       [&] { return WithBody(test::WireHeader(Good, 64, 64, 95, fcConnectSession), 32); }, TWireReply::Closed, false},
      {"an unknown code after connect", true, [] { return test::WireMessage(123456, TORVBytes(), 0, false); },
       ORV_INVALID_REQUEST_ERROR.Code, false},
      {"a user-name count of -1", true,
       [] { return test::WireMessage(fcLoginToSession, TWireBody().Int32(-1).Bytes(), 0, true); },
       ORV_LOGIN_ERROR.Code, false},
      {"a user-name count of 2,000,000,000", true,
       [] { return test::WireMessage(fcLoginToSession, TWireBody().Int32(2000000000).Bytes(), 0, true); },
       ORV_LOGIN_ERROR.Code, false},
      {"a reconnect to handle -1", false,
       [] {
         return test::WireMessage(fcReconnectSession,
                                  test::WireReconnectBody(test::TWireIdentity(), -1, u"{unknown}"), 0, false);
       },
       ORV_SESSION_NOT_FOUND_ERROR.Code, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Client = Server().NewClient();
    if (Case.Connect) {
      ASSERT_EQ(Client->Connect().Code, 0);
    }
    Client->End().SendRaw(Case.Bytes());
    if (Case.CloseAfter) Client->Close();
    if (Case.Expected != NoRead) {
      TWireReply Reply = Client->ReadMessage(4 * TimeoutMs);
      EXPECT_EQ(Reply.Code, Case.Expected);
    }
    Client.reset();
    ExpectServed();
  }
  EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }));
  EXPECT_LE(Server().ThreadOptions().LargestPreLoginBuffer, ORVServerPreLoginMaxMessageSize);
}

// Seeded and bounded: connect, login, logout and ping messages with bytes
// flipped, cut, repeated or spliced, sent in random chunks from four clients
// at once. Each gets a reply with an engine code, or the connection closes.
TEST_F(ServerClientsTest, MangledMessagesNeverHurtTheServer) {
  const uint32_t Seed = test::TestSeed(20261212);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  test::TWatchdog Watchdog("the fuzz of the server thread", std::chrono::seconds(240));
  ShortenTimeout();
  const std::vector<TORVBytes> Bases = {
      test::WireMessage(fcConnectSession, test::WireConnectBody(test::TWireIdentity()), 0, false),
      test::WireMessage(fcLoginToSession, test::WireLoginBody(test::ServerAdminName, test::ServerAdminPassword), 0,
                        true),
      test::WireMessage(fcLoginToSession, test::WireLoginBody(test::ServerAdminName, test::ServerAdminPassword), 6,
                        true),
      test::WireMessage(fcLogoutFromSession, TORVBytes(), 0, false),
      test::WireMessage(fcPingServer, TORVBytes(), 0, false),
  };
  constexpr int32_t Clients = 4;
  constexpr int32_t Rounds = 40;
  std::atomic<int32_t> Faults{0};
  std::vector<std::string> Failures(Clients);
  std::vector<std::thread> Threads;
  for (int32_t K = 0; K < Clients; ++K) {
    Threads.emplace_back([&, K] {
      std::mt19937 Rng(Seed + static_cast<uint32_t>(K));
      auto Pick = [&Rng](size_t Limit) { return std::uniform_int_distribution<size_t>(0, Limit - 1)(Rng); };
      std::unique_ptr<TWireClient> Client;
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        if (Client == nullptr) {
          Client = Server().NewClient();
          Client->SetWaitMs(SlowReplyMs);
          // Half the connections start with a sound handshake, so that
          // the mangled messages also reach the session's handlers.
          const bool Sound = Pick(2) == 0;
          const TWireReply Reply = Sound ? Client->Connect() : TWireReply{0, {}};
          // The short idle time-out also drops a sound client that a
          // loaded machine kept from sending in time.
          if (Reply.Code == TWireReply::Closed && Client->SentAfterMs() >= TimeoutMs) {
            Client.reset();
            continue;
          }
          if (Reply.Code != 0) {
            Failures[K] = "a sound connect was refused in round " + std::to_string(Round) + " with code " +
                          std::to_string(Reply.Code) +
                          (Reply.Code == TWireReply::Closed ? "" : ": " + StringToUtf8(Reply.Message()));
            ++Faults;
            return;
          }
        }
        TORVBytes Bytes = Bases[Pick(Bases.size())];
        switch (Pick(4)) {
          case 0:
            for (size_t N = 1 + Pick(4); N > 0; --N) Bytes[Pick(Bytes.size())] ^= static_cast<uint8_t>(1 << Pick(8));
            break;
          case 1:
            Bytes.resize(1 + Pick(Bytes.size()));
            break;
          case 2: {
            const size_t From = Pick(Bytes.size());
            const size_t Count = 1 + Pick(Bytes.size() - From);
            Bytes.insert(Bytes.begin() + static_cast<std::ptrdiff_t>(From), Bytes.begin() + static_cast<std::ptrdiff_t>(From),
                         Bytes.begin() + static_cast<std::ptrdiff_t>(From + Count));
            break;
          }
          default: {
            const TORVBytes& Other = Bases[Pick(Bases.size())];
            const size_t From = Pick(Other.size());
            Bytes.resize(Pick(Bytes.size()));
            Bytes.insert(Bytes.end(), Other.begin() + static_cast<std::ptrdiff_t>(From), Other.end());
            break;
          }
        }
        // Random chunks; the server may close the connection meanwhile.
        try {
          for (size_t At = 0; At < Bytes.size();) {
            const size_t Chunk = std::min(Bytes.size() - At, 1 + Pick(64));
            Client->End().SendRaw(TORVBytes(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                                            Bytes.begin() + static_cast<std::ptrdiff_t>(At + Chunk)));
            At += Chunk;
          }
        } catch (const EORVBaseException&) {
          Client.reset();
          continue;
        }
        TWireReply Reply = Client->ReadMessage(4 * TimeoutMs);
        if (Reply.Code != TWireReply::Closed) {
          if (Reply.Code < 0 || Reply.Code > ORV_FOREIGN_ERROR_CODE) {
            Failures[K] = "reply code " + std::to_string(Reply.Code) + " in round " + std::to_string(Round);
            ++Faults;
            return;
          }
          continue;
        }
        // No reply: the server closed, or waits for the rest of a message
        // (or took a ping); either way this connection is done.
        Client.reset();
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(Faults, 0);
  for (const std::string& Failure : Failures) EXPECT_TRUE(Failure.empty()) << Failure;
  ExpectServed();
  EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }, 10 * TimeoutMs));
  EXPECT_TRUE(OnlyLoggedInSessionsLeft());
  EXPECT_LE(Server().ThreadOptions().LargestPreLoginBuffer, ORVServerPreLoginMaxMessageSize);
  ExpireDeadSessions();
  EXPECT_EQ(Server().Engine().GetSessionCount(), 0);
}

// The post-login part of the fuzz: what a client holds after each request,
// as the server must see it. A database is held once per open; a statement
// and a cursor hang from the database they were made on, and the close of
// the database's last hold takes them along.
struct THeldHandles {
  std::map<int32_t, int32_t> DatabaseOpens;
  std::map<int32_t, int32_t> Statements;
  std::map<int32_t, int32_t> Procedures;
  std::map<int32_t, int32_t> Scripts;
  std::map<int32_t, int32_t> Cursors;
  // A statement's result cursor may go with its statement's next run or
  // its free; a table's stays until the client frees it.
  std::set<int32_t> ResultCursors;

  bool HoldsDatabase(int32_t Handle) const { return DatabaseOpens.count(Handle) != 0; }
  void Closed(int32_t Database) {
    if (--DatabaseOpens[Database] > 0) return;
    DatabaseOpens.erase(Database);
    for (std::map<int32_t, int32_t>* Hanging : {&Statements, &Procedures, &Scripts, &Cursors})
      std::erase_if(*Hanging, [Database](const auto& Entry) { return Entry.second == Database; });
  }
};

// A fuzzing client's failure: the client, the round and the step, then
// what went wrong there.
std::string FuzzFailure(int32_t Client, int32_t Round, const std::string& Step, const std::string& What) {
  std::string Result = "client ";
  Result += std::to_string(Client);
  Result += ", round ";
  Result += std::to_string(Round);
  Result += ", ";
  Result += Step;
  Result += ": ";
  Result += What;
  return Result;
}

// A reply other than the one due, with its message when it carries one.
std::string WrongReply(const TWireReply& Reply, int32_t Expected) {
  std::string Result = "reply ";
  Result += std::to_string(Reply.Code);
  Result += " where ";
  Result += std::to_string(Expected);
  Result += " was due";
  if (Reply.Code > 0) {
    Result += ": ";
    Result += StringToUtf8(Reply.Message());
  }
  return Result;
}

// A handle to name: mostly one the client holds, else any small one (the
// engine's own objects have small handles, and so have ones given back).
template <typename TRng>
int32_t PickHandle(TRng& Rng, const std::map<int32_t, int32_t>& Held) {
  if (!Held.empty() && std::uniform_int_distribution<int32_t>(0, 2)(Rng) > 0) {
    auto At = Held.begin();
    std::advance(At, std::uniform_int_distribution<size_t>(0, Held.size() - 1)(Rng));
    return At->first;
  }
  return std::uniform_int_distribution<int32_t>(0, 16)(Rng);
}

// Reads the first row of a cursor, or frees it (Free), naming one the client
// holds or any other; sets the reply due and the step's name. A result
// cursor may have gone with its statement's next run or free while the
// client still counts it: the invalid-handle reply is due for it then, and
// the client holds it no more.
template <typename TRng>
TWireReply StepOnCursor(TWireClient& Client, TRng& Rng, THeldHandles& Held, bool Free, int32_t& Expected,
                        std::string& Step) {
  const int32_t Invalid = ORV_INVALID_REQUEST_ERROR.Code;
  const int32_t Cursor = PickHandle(Rng, Held.Cursors);
  Expected = Held.Cursors.count(Cursor) != 0 ? 0 : Invalid;
  const bool MayBeGone = Expected == 0 && Held.ResultCursors.count(Cursor) != 0;
  TWireReply Reply;
  if (!Free) {
    Step = "first row of " + std::to_string(Cursor);
    Reply = Client.Request(fcFirstRow, TWireBody().Int32(Cursor).Int32(2).Bytes());
  } else {
    Step = "free cursor " + std::to_string(Cursor);
    Reply = Client.Request(fcFreeCursor, TWireBody().Int32(Cursor).Bytes());
    if (Reply.Code == 0) Held.Cursors.erase(Cursor);
  }
  if (MayBeGone && Reply.Code == Invalid) {
    Held.Cursors.erase(Cursor);
    Expected = Invalid;
  }
  return Reply;
}

// Seeded and bounded: logged-in clients open and close a database, prepare,
// execute and free statements, open tables, read and free cursors, in random
// order, naming handles they hold, handles they gave back and handles they
// never got. Each reply is the one the client's holdings call for: 0 for
// what it holds, 1103 for anything else; the server serves on.
TEST_F(ServerClientsTest, HandlesFreedClosedAndUsedInAnyOrderNeverHurtTheServer) {
  const uint32_t Seed = test::TestSeed(20261217);
  // Also where a crash of the server would cut the run short.
  std::fprintf(stderr, "handle sequences: seed %u\n", Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  test::TWatchdog Watchdog("the handle sequences", std::chrono::seconds(240));
  {
    auto Admin = Server().LoggedInClient();
    ASSERT_NE(Admin, nullptr);
    const int32_t Configuration = test::OpenWireDatabase(*Admin, u"Configuration");
    ASSERT_EQ(test::ExecuteWireSql(*Admin, Configuration, u"CREATE DATABASE \"Fuzz\" PATH '" + FolderName() + u"Fuzz'")
                  .Code,
              0);
    const int32_t Fuzz = test::OpenWireDatabase(*Admin, u"Fuzz");
    for (const TORVString Text : {u"CREATE TABLE t (a INTEGER)", u"INSERT INTO t VALUES (1)", u"INSERT INTO t VALUES (2)"})
      ASSERT_EQ(test::ExecuteWireSql(*Admin, Fuzz, Text).Code, 0) << StringToUtf8(Text);
  }
  const TORVString Texts[] = {u"SELECT a FROM t", u"SELECT a FROM t WHERE a > 1", u"UPDATE t SET a = a"};
  constexpr int32_t Clients = 2;
  constexpr int32_t Rounds = 150;
  const int32_t Invalid = ORV_INVALID_REQUEST_ERROR.Code;
  std::vector<std::string> Failures(Clients);
  std::vector<std::thread> Threads;
  for (int32_t K = 0; K < Clients; ++K) {
    Threads.emplace_back([&, K] {
      std::mt19937 Rng(Seed + static_cast<uint32_t>(K));
      auto Client = Server().LoggedInClient();
      if (Client == nullptr) {
        Failures[K] = "the login failed";
        return;
      }
      Client->SetWaitMs(SlowReplyMs);
      THeldHandles Held;
      // The texts take no parameters: any prepare's list serves them all.
      TORVBytes NoParams;
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        std::string Step;
        int32_t Expected = Invalid;
        TWireReply Reply;
        const int32_t Op = std::uniform_int_distribution<int32_t>(0, 8)(Rng);
        if (Op == 0) {
          Step = "open";
          Reply = Client->Request(fcOpenDatabase, TWireBody().String(u"Fuzz").Byte(ltShared).Bytes());
          Expected = 0;
          if (Reply.Code == 0) ++Held.DatabaseOpens[Reply.Reader().Int32()];
        } else if (Op == 1 || Op == 2) {
          const int32_t Database = PickHandle(Rng, Held.DatabaseOpens);
          if (Held.HoldsDatabase(Database)) Expected = 0;
          if (Op == 1) {
            Step = "close database " + std::to_string(Database);
            Reply = Client->Request(fcCloseDatabase, TWireBody().Int32(Database).Bytes());
            if (Reply.Code == 0 && Expected == 0) Held.Closed(Database);
          } else {
            Step = "open table on " + std::to_string(Database);
            Reply = Client->Request(
                fcOpenTable, TWireBody().Int32(Database).String(u"").String(u"t").Boolean(false).Boolean(false).Bytes());
            if (Reply.Code == 0) {
              const int32_t Cursor = Reply.Reader().Int32();
              Held.Cursors[Cursor] = Database;
              Held.ResultCursors.erase(Cursor);
            }
          }
        } else if (Op == 3) {
          const int32_t Database = PickHandle(Rng, Held.DatabaseOpens);
          if (Held.HoldsDatabase(Database)) Expected = 0;
          const TORVString& Text = Texts[std::uniform_int_distribution<size_t>(0, std::size(Texts) - 1)(Rng)];
          Step = "prepare on " + std::to_string(Database) + ": " + StringToUtf8(Text);
          const test::TWireStatement Statement = test::PrepareWireStatement(*Client, Database, Text);
          Reply = Statement.Reply;
          if (Reply.Code == 0) {
            Held.Statements[Statement.Handle] = Database;
            NoParams = Statement.Params;
          }
        } else if (Op == 4 || Op == 5) {
          const int32_t Statement = PickHandle(Rng, Held.Statements);
          const auto Found = Held.Statements.find(Statement);
          if (Found != Held.Statements.end()) Expected = 0;
          if (Op == 4) {
            Step = "execute " + std::to_string(Statement);
            test::TWireStatement Named;
            Named.Handle = Statement;
            Named.Params = NoParams;
            Reply = test::ExecuteWireStatement(*Client, Named);
            if (Reply.Code == 0 && Expected == 0) {
              TWireReader Reader = Reply.Reader();
              test::SkipWireStatementFields(*Client, Reader);
              const int32_t Cursor = Reader.Int32();
              if (Cursor != 0) {
                Held.Cursors[Cursor] = Found->second;
                Held.ResultCursors.insert(Cursor);
              }
            }
          } else {
            Step = "free statement " + std::to_string(Statement);
            Reply = Client->Request(fcFreeStatement, TWireBody().Int32(Statement).Bytes());
            if (Reply.Code == 0) Held.Statements.erase(Statement);
          }
        } else if (Op == 8) {
          // The session's own store, and procedures and scripts the
          // client never prepared.
          const int32_t Codes[] = {fcCloseStore, fcFreeProcedure, fcFreeScript};
          const int32_t Code = Codes[std::uniform_int_distribution<size_t>(0, std::size(Codes) - 1)(Rng)];
          const int32_t Handle = std::uniform_int_distribution<int32_t>(0, 16)(Rng);
          Step = "request " + std::to_string(Code) + " on " + std::to_string(Handle);
          Reply = Client->Request(Code, TWireBody().Int32(Handle).Bytes());
        } else {
          Reply = StepOnCursor(*Client, Rng, Held, Op != 6, Expected, Step);
        }
        if (Reply.Code != Expected) {
          Failures[K] = FuzzFailure(K, Round, Step, WrongReply(Reply, Expected));
          return;
        }
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  for (const std::string& Failure : Failures) EXPECT_TRUE(Failure.empty()) << Failure;
  ExpectServed();
  EXPECT_LE(Server().ThreadOptions().LargestPreLoginBuffer, ORVServerPreLoginMaxMessageSize);
}

// How many rounds each client of the routine and store sequences runs:
// ORV_HANDLE_FUZZ_ROUNDS, else a few seconds' worth.
int32_t HandleFuzzRounds() {
  const char* Given = std::getenv("ORV_HANDLE_FUZZ_ROUNDS");
  return Given != nullptr ? std::max(1, std::atoi(Given)) : 150;
}

// The cursor part of an Execute Procedure, Execute Script or Get Script
// Cursor reply without output parameters: the elapsed time, then the
// cursor's handle (0 without one).
int32_t RoutineReplyCursor(const TWireReply& Reply) {
  TWireReader Reader = Reply.Reader();
  Reader.Int32();
  return Reader.Int32();
}

// Seeded and bounded, as the sequences above, over what hangs from a
// database besides statements and over stores: clients prepare, execute
// and free procedures and scripts, fetch a script's cursor again, read and
// free the cursors they returned, open and close the database under them,
// open, use and close a store, in random order, naming handles they hold,
// gave back or never got. What a client holds answers 0 (a store's file
// requests may meet the store's own errors, never 1103); anything else
// 1103; a script's cursor fetched again is one the client still holds
// (never one it freed or lost with the database).
TEST_F(ServerClientsTest, RoutinesScriptsAndStoresFreedClosedAndUsedInAnyOrderNeverHurtTheServer) {
  const uint32_t Seed = test::TestSeed(20261218);
  std::fprintf(stderr, "routine and store sequences: seed %u\n", Seed);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  test::TWatchdog Watchdog("the routine and store sequences", std::chrono::seconds(240));
  const TORVString Returning =
      u"DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'SELECT a FROM t'; OPEN c;";
  std::filesystem::create_directory(Folder() / "Files");
  {
    auto Admin = Server().LoggedInClient();
    ASSERT_NE(Admin, nullptr);
    const int32_t Configuration = test::OpenWireDatabase(*Admin, u"Configuration");
    for (const TORVString& Text :
         {u"CREATE DATABASE \"Fuzz\" PATH '" + FolderName() + u"Fuzz'",
          u"CREATE STORE \"Files\" AS LOCAL PATH '" + FolderName() + u"Files'"})
      ASSERT_EQ(test::ExecuteWireSql(*Admin, Configuration, Text).Code, 0) << StringToUtf8(Text);
    const int32_t Fuzz = test::OpenWireDatabase(*Admin, u"Fuzz");
    for (const TORVString& Text : {TORVString(u"CREATE TABLE t (a INTEGER)"), TORVString(u"INSERT INTO t VALUES (1)"),
                                  u"CREATE PROCEDURE rows() BEGIN " + Returning + u" END",
                                  TORVString(u"CREATE PROCEDURE nothing() BEGIN END")})
      ASSERT_EQ(test::ExecuteWireSql(*Admin, Fuzz, Text).Code, 0) << StringToUtf8(Text);
  }
  const TORVString Procedures[] = {u"rows", u"nothing"};
  const TORVString Scripts[] = {u"SCRIPT BEGIN " + Returning + u" END", u"SCRIPT BEGIN END"};
  constexpr int32_t Clients = 2;
  const int32_t Rounds = HandleFuzzRounds();
  const int32_t Invalid = ORV_INVALID_REQUEST_ERROR.Code;
  std::vector<std::string> Failures(Clients);
  std::vector<std::thread> Threads;
  for (int32_t K = 0; K < Clients; ++K) {
    Threads.emplace_back([&, K] {
      std::mt19937 Rng(Seed + static_cast<uint32_t>(K));
      const auto Pick = [&Rng](auto& Items) {
        return Items[std::uniform_int_distribution<size_t>(0, std::size(Items) - 1)(Rng)];
      };
      auto Client = Server().LoggedInClient();
      if (Client == nullptr) {
        Failures[K] = "the login failed";
        return;
      }
      Client->SetWaitMs(SlowReplyMs);
      THeldHandles Held;
      std::map<int32_t, int32_t> StoreOpens;
      // No routine takes parameters: any prepare's list serves them all.
      TORVBytes NoParams = TWireBody().Int32(0).Bytes();
      const auto Routine = [&](int32_t Code, int32_t Handle) {
        TORVBytes Body = TWireBody().Int32(Handle).Boolean(false).Boolean(false).Boolean(false).Bytes();
        Body.insert(Body.end(), NoParams.begin(), NoParams.end());
        return Client->Request(Code, Body);
      };
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        std::string Step;
        int32_t Expected = Invalid;
        // A held store's file requests: any engine error but 1103 will do.
        bool StoreErrorsDo = false;
        TWireReply Reply;
        const int32_t Op = std::uniform_int_distribution<int32_t>(0, 13)(Rng);
        if (Op == 0) {
          Step = "open";
          Reply = Client->Request(fcOpenDatabase, TWireBody().String(u"Fuzz").Byte(ltShared).Bytes());
          Expected = 0;
          if (Reply.Code == 0) ++Held.DatabaseOpens[Reply.Reader().Int32()];
        } else if (Op == 1) {
          const int32_t Database = PickHandle(Rng, Held.DatabaseOpens);
          if (Held.HoldsDatabase(Database)) Expected = 0;
          Step = "close database " + std::to_string(Database);
          Reply = Client->Request(fcCloseDatabase, TWireBody().Int32(Database).Bytes());
          if (Reply.Code == 0 && Expected == 0) Held.Closed(Database);
        } else if (Op == 2 || Op == 3) {
          const int32_t Database = PickHandle(Rng, Held.DatabaseOpens);
          if (Held.HoldsDatabase(Database)) Expected = 0;
          const bool Script = Op == 3;
          const TORVString& Text = Script ? Pick(Scripts) : Pick(Procedures);
          Step = std::string(Script ? "prepare script" : "prepare procedure") + " on " + std::to_string(Database) +
                 ": " + StringToUtf8(Text);
          Reply = Client->Request(Script ? fcPrepareScript : fcPrepareProcedure,
                                  TWireBody().Int32(Database).String(Text).Bytes());
          if (Reply.Code == 0) {
            const int32_t Handle = Reply.Reader().Int32();
            (Script ? Held.Scripts : Held.Procedures)[Handle] = Database;
            NoParams.assign(Reply.Body.begin() + 4, Reply.Body.end());
          }
        } else if (Op >= 4 && Op <= 8) {
          const bool Script = Op == 5 || Op == 7 || Op == 8;
          std::map<int32_t, int32_t>& Routines = Script ? Held.Scripts : Held.Procedures;
          const int32_t Handle = PickHandle(Rng, Routines);
          const auto Found = Routines.find(Handle);
          if (Found != Routines.end()) Expected = 0;
          if (Op == 4 || Op == 5) {
            Step = std::string(Script ? "execute script " : "execute procedure ") + std::to_string(Handle);
            Reply = Routine(Script ? fcExecuteScript : fcExecuteProcedure, Handle);
            if (Reply.Code == 0 && Expected == 0) {
              const int32_t Cursor = RoutineReplyCursor(Reply);
              if (Cursor != 0) {
                Held.Cursors[Cursor] = Found->second;
                Held.ResultCursors.insert(Cursor);
              }
            }
          } else if (Op == 8) {
            Step = "get script cursor " + std::to_string(Handle);
            Reply = Client->Request(fcGetScriptCursor, TWireBody().Int32(Handle).Bytes());
            if (Reply.Code == 0 && Expected == 0) {
              const int32_t Cursor = RoutineReplyCursor(Reply);
              if (Cursor != 0 && Held.Cursors.count(Cursor) == 0) {
                Failures[K] = FuzzFailure(K, Round, Step,
                                          "cursor " + std::to_string(Cursor) + ", which the client does not hold");
                return;
              }
            }
          } else {
            Step = std::string(Script ? "free script " : "free procedure ") + std::to_string(Handle);
            Reply = Client->Request(Script ? fcFreeScript : fcFreeProcedure, TWireBody().Int32(Handle).Bytes());
            if (Reply.Code == 0) Routines.erase(Handle);
          }
        } else if (Op == 9 || Op == 10) {
          Reply = StepOnCursor(*Client, Rng, Held, Op == 10, Expected, Step);
        } else if (Op == 11) {
          Step = "open store";
          Reply = test::WireOpenStore(*Client, u"Files", ltShared);
          Expected = 0;
          if (Reply.Code == 0) ++StoreOpens[Reply.Reader().Int32()];
        } else {
          const int32_t Store = PickHandle(Rng, StoreOpens);
          const bool Holds = StoreOpens.count(Store) != 0;
          if (Holds) Expected = 0;
          if (Op == 12) {
            Step = "close store " + std::to_string(Store);
            Reply = Client->Request(fcCloseStore, TWireBody().Int32(Store).Bytes());
            if (Reply.Code == 0 && Holds && --StoreOpens[Store] == 0) StoreOpens.erase(Store);
          } else {
            const TORVString File = u"f" + Utf8ToString(std::to_string(K)) + u".bin";
            const int32_t Kind = std::uniform_int_distribution<int32_t>(0, 4)(Rng);
            StoreErrorsDo = Holds && Kind != 0;
            if (Kind == 0) {
              Step = "list files of " + std::to_string(Store);
              Reply = test::WireStoreRequest(*Client, fcListStoreFiles, Store, {u"*"});
            } else if (Kind == 1) {
              Step = "begin writing into " + std::to_string(Store);
              Reply = test::WireStoreRequest(*Client, fcBeginWritingFileToStore, Store, {File});
            } else if (Kind == 2) {
              Step = "write into " + std::to_string(Store);
              Reply = test::WireWriteChunk(*Client, Store, 3, TORVBytes{1, 2, 3});
            } else if (Kind == 3) {
              Step = "end writing into " + std::to_string(Store);
              Reply = test::WireStoreRequest(*Client, fcEndWritingFileToStore, Store);
            } else {
              Step = "begin reading from " + std::to_string(Store);
              Reply = test::WireStoreRequest(*Client, fcBeginReadingFileFromStore, Store, {File});
            }
          }
        }
        const bool Answered = Reply.Code == Expected || (StoreErrorsDo && Reply.Code > 0 && Reply.Code != Invalid &&
                                                         Reply.Code <= ORV_FOREIGN_ERROR_CODE);
        if (!Answered) {
          Failures[K] = FuzzFailure(K, Round, Step, WrongReply(Reply, Expected));
          return;
        }
      }
    });
  }
  for (std::thread& Thread : Threads) Thread.join();
  for (const std::string& Failure : Failures) EXPECT_TRUE(Failure.empty()) << Failure;
  ExpectServed();
}

int32_t ManyClientRounds() {
  const char* Given = std::getenv("ORV_MANY_CLIENT_ROUNDS");
  return Given != nullptr ? std::max(1, std::atoi(Given)) : 10;
}

// Threads and client processes each run rounds of connect, login, echo
// requests and logout (dropping and reconnecting every tenth round); each
// request gets its own reply. ORV_MANY_CLIENT_ROUNDS sets the rounds (100
// for the full run).
TEST_F(ServerClientsTest, ManyClientsAtOnceEachGetTheirOwnReplies) {
  const int32_t Rounds = ManyClientRounds();
  constexpr int32_t Threads = 32;
  constexpr int32_t Processes = 4;
  test::TWatchdog Watchdog("the many-clients test", std::chrono::seconds(300));
  const std::string Port = std::to_string(Server().Port());
  std::vector<std::unique_ptr<test::TSpawnedProcess>> Children;
  for (int32_t K = 0; K < Processes; ++K) {
    Children.push_back(std::make_unique<test::TSpawnedProcess>(
        ORV_WIRE_CLIENT_PROGRAM, std::vector<std::string>{"rounds", Port, std::to_string(1000 + K), std::to_string(Rounds)}));
    ASSERT_TRUE(Children.back()->Started());
  }
  std::vector<std::string> Failures(Threads);
  std::vector<int32_t> Dropped(Threads, 0);
  std::vector<std::thread> Running;
  for (int32_t K = 0; K < Threads; ++K) {
    Running.emplace_back([&, K] {
      if (!test::RunClientRounds(Server().Port(), K, Rounds, Failures[K])) return;
      // Last, a session dropped and never reconnected.
      auto Client = Server().NewClient();
      Client->SetWaitMs(test::ClientRoundWaitMs);
      if (Client->Connect().Code != 0 || Client->Login(test::ServerAdminName, test::ServerAdminPassword).Code != 0) {
        Failures[K] = "the last login failed";
        return;
      }
      Dropped[K] = 1;
      Client->Close();
    });
  }
  for (std::thread& Thread : Running) Thread.join();
  for (const std::string& Failure : Failures) EXPECT_TRUE(Failure.empty()) << Failure;
  for (auto& Child : Children) {
    EXPECT_EQ(Child->ReadLine(240000), "ok");
    EXPECT_EQ(Child->Wait(), 0);
  }
  int32_t Left = 0;
  for (int32_t Value : Dropped) Left += Value;
  EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }));
  EXPECT_EQ(Server().Engine().GetConnectedSessionCount(), 0);
  EXPECT_EQ(Server().Engine().GetSessionCount(), Left);
  ExpireDeadSessions();
  EXPECT_EQ(Server().Engine().GetSessionCount(), 0);
}

// A client process killed with SIGKILL in the middle of a long request: the
// server goes on serving, the request stops at its next progress point, and
// the session waits as a disconnected session until it expires.
TEST_F(ServerClientsTest, AClientKilledMidRequestLeavesADeadSession) {
  test::TSpawnedProcess Child(ORV_WIRE_CLIENT_PROGRAM, {"progress", std::to_string(Server().Port())});
  ASSERT_TRUE(Child.Started());
  ASSERT_EQ(Child.ReadLine(30000), "started");
  ExpectServed();
  Child.Kill();
  EXPECT_EQ(Child.Wait(), 128 + 9);
  ExpectServed();
  EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }));
  EXPECT_EQ(Server().Engine().GetConnectedSessionCount(), 0);
  // The killed client's session, and those the checks above dropped.
  EXPECT_GE(Server().Engine().GetSessionCount(), 1);
  EXPECT_TRUE(OnlyLoggedInSessionsLeft());
  ExpireDeadSessions();
  EXPECT_EQ(Server().Engine().GetSessionCount(), 0);
}

}  // namespace
}  // namespace orv
