// The server information requests and the server procedure call over the
// wire, with the test server's engine events standing in for the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvtypefunc.h"
#include "net/orvserverprocedure.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvtestseed.h"
#include "tests/support/orvtesttext.h"
#include "tests/support/orvwatchdog.h"
#include "tests/support/orvwirestore.h"

namespace orv {
namespace {

using test::TWireBody;
using test::TWireClient;
using test::TWireReader;
using test::TWireReply;

using test::Text;

// The parameters of a call of "Sum": A and B in, Total out, Note in and
// out.
struct TSumParams {
  TSumParams() : Values(CharacterSetUnicode) {
    Add(u"A", ptInput).SetAsInteger(2);
    Add(u"B", ptInput).SetAsInteger(3);
    Add(u"Total", ptOutput).SetAsInteger(-1);
    Add(u"Note", ptInputOutput).SetAsInteger(7);
  }
  TORVParamValue& Add(const TORVString& Name, TORVParamType Type) {
    TORVParamValue& Value = *Values.CreateNew();
    Value.SetName(Name);
    Value.SetParamType(Type);
    Value.SetDataType(dtInteger);
    return Value;
  }
  int32_t Get(int32_t Index) { return Values.GetParams(Index)->GetAsInteger(); }
  TORVParamValues Values;
};

class ServerInfoTest : public test::ServerTest {
 protected:
  ServerInfoTest() {
    Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch&) {
      Engine.SetName(u"NorthWing");
      Engine.SetDescription(u"The north wing's server");
      Engine.SetOnServerEngineManagerProcedureEvent([this](TORVServerEngineManagerProcedure* Procedure) {
        ++Calls;
        if (Handler) Handler(*Procedure);
      });
    };
  }

  // Called on the serving thread for each call that reaches the host.
  std::function<void(TORVServerEngineManagerProcedure&)> Handler;
  std::atomic<int32_t> Calls{0};
};

TEST_F(ServerInfoTest, NameAndDescriptionAnswerTheSettings) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  TWireReply Name = Client->Request(fcGetServerName);
  ASSERT_EQ(Name.Code, 0);
  EXPECT_EQ(Text(Name.Message()), "NorthWing");
  TWireReply Description = Client->Request(fcGetServerDescription);
  ASSERT_EQ(Description.Code, 0);
  EXPECT_EQ(Text(Description.Message()), "The north wing's server");
}

// Sets TZ for the process while it lives and puts the old one back.
class TTimeZone {
 public:
  explicit TTimeZone(const char* Zone) {
    if (const char* Old = std::getenv("TZ")) FOld = Old;
    ::setenv("TZ", Zone, 1);
    ::tzset();
  }
  ~TTimeZone() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> FOld;
};

TEST_F(ServerInfoTest, LocalTimeEastOfUTCIsAheadOfTheUTCTime) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  for (const auto& [Zone, Hours] : {std::pair{"Asia/Tokyo", 9}, std::pair{"UTC", 0}}) {
    SCOPED_TRACE(Zone);
    TTimeZone Scope(Zone);
    TWireReply Local = Client->Request(fcGetServerDateTime);
    TWireReply UTC = Client->Request(fcGetServerUTCDateTime);
    ASSERT_EQ(Local.Code, 0);
    ASSERT_EQ(UTC.Code, 0);
    const double LocalNow = test::WireDoubleOf(Local);
    const double UTCNow = test::WireDoubleOf(UTC);
    // Days since 1899-12-30: now lies well past 2020-01-01 (43831).
    EXPECT_GT(UTCNow, 43831.0);
    EXPECT_NEAR(LocalNow - UTCNow, Hours / 24.0, 1.0 / 24 / 60);
    if (Hours > 0) {
      EXPECT_LT(UTCNow, LocalNow);
    }
    const double SystemNow = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
    EXPECT_NEAR(UTCNow, SystemNow, 1.0 / 24 / 60);
  }
}

TEST_F(ServerInfoTest, WithoutAHandlerTheOutputParametersComeBackAsSent) {
  Server().Engine().SetOnServerEngineManagerProcedureEvent(nullptr);
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  TSumParams Params;
  TWireReply Reply = test::WireCallProcedure(*Client, u"Sum", Params.Values);
  ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
  EXPECT_EQ(Params.Get(2), -1);
  EXPECT_EQ(Params.Get(3), 7);
}

TEST_F(ServerInfoTest, TheHandlersOutputsProgressAndMessagesReachTheClient) {
  std::vector<bool> Continues;
  Handler = [&](TORVServerEngineManagerProcedure& Procedure) {
    EXPECT_EQ(Text(Procedure.GetName()), "Sum");
    TORVParamValues& Values = *Procedure.GetParamValues();
    const int32_t Sum = Values.FindByName(u"A")->GetAsInteger() + Values.FindByName(u"B")->GetAsInteger();
    Values.FindByName(u"Total")->SetAsInteger(Sum);
    Values.FindByName(u"Note")->SetAsInteger(Values.FindByName(u"Note")->GetAsInteger() * 10);
    Values.FindByName(u"A")->SetAsInteger(100);  // an input: never sent back
    for (int32_t Percent : {40, 80}) {
      bool Continue = true;
      Procedure.SendProgress(Percent, Continue);
      Continues.push_back(Continue);
    }
    Procedure.SendStatusMessage(u"summing");
    Procedure.SendLogMessage(u"summed");
  };
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  std::vector<std::string> Seen;
  Client->SetCallbackHandler([&](int32_t Code, TWireReader& Callback, TWireBody& Answer) {
    if (Code == fcProgressCallback) {
      const int32_t Percent = Callback.Int32();
      Seen.push_back("progress " + std::to_string(Percent));
      // The client stops the call at its second report.
      Answer.Boolean(Percent < 80);
    } else {
      Seen.push_back(std::to_string(Code) + " " + Text(Callback.String()));
    }
    return true;
  });
  TSumParams Params;
  TWireReply Reply = test::WireCallProcedure(*Client, u"Sum", Params.Values);
  ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
  EXPECT_EQ(Params.Get(0), 2);
  EXPECT_EQ(Params.Get(2), 5);
  EXPECT_EQ(Params.Get(3), 70);
  EXPECT_EQ(Continues, (std::vector<bool>{true, false}));
  const std::vector<std::string> Expected = {"progress 40", "progress 80",
                                             std::to_string(fcStatusMessageCallback) + " summing",
                                             std::to_string(fcLogMessageCallback) + " summed"};
  EXPECT_EQ(Seen, Expected);
  // The thread's procedure object serves the next call afresh.
  TSumParams Again;
  Handler = nullptr;
  ASSERT_EQ(test::WireCallProcedure(*Client, u"Sum", Again.Values).Code, 0);
  EXPECT_EQ(Again.Get(2), -1);
}

TEST_F(ServerInfoTest, AHandlersExceptionAnswersItsCode) {
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    int32_t Code;
    const char* Message;
  };
  const TCase Cases[] = {
      {"engine error", [] { throw EORVException(1306, u"no such file"); }, 1306, "no such file"},
      {"other error", [] { throw std::runtime_error("broken handler"); }, 9999, "broken handler"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Handler = [&](TORVServerEngineManagerProcedure&) { Case.Raise(); };
    TSumParams Params;
    TWireReply Reply = test::WireCallProcedure(*Client, u"Sum", Params.Values);
    EXPECT_EQ(Reply.Code, Case.Code);
    EXPECT_EQ(Text(Reply.Message()), Case.Message);
  }
  // The session goes on.
  Handler = nullptr;
  TSumParams Params;
  EXPECT_EQ(test::WireCallProcedure(*Client, u"Sum", Params.Values).Code, 0);
}

TEST_F(ServerInfoTest, NoUserNoServerProcedure) {
  const std::string Expected = "A user must be logged in in order to perform this operation (User Function [10000])";
  // Connected, not logged in.
  auto Client = Server().NewClient();
  ASSERT_EQ(Client->Connect().Code, 0);
  TSumParams Params;
  TWireReply Reply = test::WireCallProcedure(*Client, u"Sum", Params.Values);
  EXPECT_EQ(Reply.Code, ORV_NOT_LOGGED_IN_ERROR.Code);
  EXPECT_EQ(Text(Reply.Message()), Expected);

  // While the client answers the login prompt of a failed login.
  TWireClient* Raw = Client.get();
  int32_t Prompts = 0;
  Client->SetCallbackHandler([&](int32_t Code, TWireReader&, TWireBody& Answer) {
    EXPECT_EQ(Code, fcLoginCallback);
    ++Prompts;
    TSumParams During;
    Raw->Send(fcFirstUserFunction, test::WireProcedureBody(u"Sum", During.Values));
    TWireReply Inner = Raw->ReadMessage();
    EXPECT_EQ(Inner.Code, ORV_NOT_LOGGED_IN_ERROR.Code);
    EXPECT_EQ(Text(Inner.Message()), Expected);
    // The server name is served there all the same.
    Raw->Send(fcGetServerName);
    EXPECT_EQ(Text(Raw->ReadMessage().Message()), "NorthWing");
    Answer.Boolean(false).String(u"").String(u"").Boolean(false);
    return true;
  });
  Reply = Client->Login(test::ServerAdminName, u"wrong");
  EXPECT_NE(Reply.Code, 0);
  EXPECT_GE(Prompts, 1);
  EXPECT_EQ(Calls, 0);
}

// Served while the client answers a progress callback of a long request,
// under that request's lock: the server name and a server procedure whose
// own progress reaches the client too, nested.
TEST_F(ServerInfoTest, InformationAndProceduresAreServedDuringAProgressCallback) {
  test::TWatchdog Watchdog("a procedure's progress inside a progress callback", std::chrono::seconds(60));
  Handler = [](TORVServerEngineManagerProcedure& Procedure) {
    TORVParamValues& Values = *Procedure.GetParamValues();
    bool Continue = true;
    Procedure.SendProgress(50, Continue);
    Values.FindByName(u"Total")->SetAsInteger(Values.FindByName(u"A")->GetAsInteger() +
                                              Values.FindByName(u"B")->GetAsInteger());
  };
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  TWireClient* Raw = Client.get();
  int32_t Outer = 0;
  int32_t Depth = 0;
  Client->SetCallbackHandler([&](int32_t Code, TWireReader&, TWireBody& Answer) {
    EXPECT_EQ(Code, fcProgressCallback);
    if (Depth == 0 && ++Outer == 2) {
      ++Depth;
      TWireReply Name = Raw->Request(fcGetServerName);
      EXPECT_EQ(Name.Code, 0);
      EXPECT_EQ(Text(Name.Message()), "NorthWing");
      for (const int32_t Code : {fcGetServerDescription, fcGetServerDateTime, fcGetServerUTCDateTime})
        EXPECT_EQ(Raw->Request(Code).Code, 0) << Code;
      // Stores are served outside callbacks only.
      EXPECT_EQ(test::WireOpenStore(*Raw, u"Files", ltShared).Code, ORV_INVALID_REQUEST_ERROR.Code);
      EXPECT_EQ(test::WireReadChunk(*Raw, 1, 8).Code, ORV_INVALID_REQUEST_ERROR.Code);
      // A call whose handler reports progress, which the client answers
      // from within this callback, and whose own progress reaches a call
      // nested in it.
      TSumParams First;
      TWireReply Reply = test::WireCallProcedure(*Raw, u"Sum", First.Values);
      EXPECT_EQ(Reply.Code, 0) << Text(Reply.Message());
      EXPECT_EQ(First.Get(2), 5);
      --Depth;
    }
    Answer.Boolean(true);
    return true;
  });
  TWireReply Reply = Client->Request(test::TestProgressCode, TWireBody().Int32(4).Int32(0).Bytes());
  ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
  TWireReader Reader = Reply.Reader();
  EXPECT_EQ(Reader.Int32(), 4);
  EXPECT_TRUE(Reader.Boolean());
  EXPECT_EQ(Calls, 1);
}

// A call made while the client answers a callback of a running call has
// parameters of its own: the running call's survive it.
TEST_F(ServerInfoTest, ACallNestedInACallKeepsBothParameterLists) {
  TWireClient* Raw = nullptr;
  Handler = [&](TORVServerEngineManagerProcedure& Procedure) {
    TORVParamValues& Values = *Procedure.GetParamValues();
    const int32_t A = Values.FindByName(u"A")->GetAsInteger();
    bool Continue = true;
    Procedure.SendProgress(A, Continue);
    Values.FindByName(u"Total")->SetAsInteger(A + Values.FindByName(u"B")->GetAsInteger());
  };
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  Raw = Client.get();
  int32_t InnerTotal = 0;
  Client->SetCallbackHandler([&](int32_t Code, TWireReader& Callback, TWireBody& Answer) {
    EXPECT_EQ(Code, fcProgressCallback);
    if (Callback.Int32() == 2) {
      TSumParams Inner;
      Inner.Values.FindByName(u"A")->SetAsInteger(30);
      Inner.Values.FindByName(u"B")->SetAsInteger(40);
      EXPECT_EQ(test::WireCallProcedure(*Raw, u"Sum", Inner.Values).Code, 0);
      InnerTotal = Inner.Get(2);
    }
    Answer.Boolean(true);
    return true;
  });
  TSumParams Outer;
  TWireReply Reply = test::WireCallProcedure(*Client, u"Sum", Outer.Values);
  ASSERT_EQ(Reply.Code, 0) << Text(Reply.Message());
  EXPECT_EQ(InnerTotal, 70);
  EXPECT_EQ(Outer.Get(2), 5);
  EXPECT_EQ(Calls, 2);
}

// Parameter lists the body cannot hold (cut, counts too large, garbage)
// are refused with 1103 before the host sees them; the connection stays.
TEST_F(ServerInfoTest, AParameterListBeyondTheBodyIsAnInvalidRequest) {
  const uint32_t Seed = test::TestSeed(20261212);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Client = Server().LoggedInClient();
  ASSERT_NE(Client, nullptr);
  TSumParams Params;
  const TORVBytes Whole = test::WireProcedureBody(u"Sum", Params.Values);
  const TORVBytes Name = TWireBody().String(u"Sum").Bytes();
  std::vector<TORVBytes> Bodies;
  // Cut anywhere inside the list.
  for (std::size_t Cut = Name.size(); Cut < Whole.size(); Cut += 3)
    Bodies.emplace_back(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut));
  // A count beyond the body, and a negative one.
  for (int32_t Count : {5, 1000000, -1}) {
    TORVBytes Body = Name;
    const TORVBytes Tail = TWireBody().Int32(Count).Bytes();
    Body.insert(Body.end(), Tail.begin(), Tail.end());
    Body.insert(Body.end(), Whole.begin() + static_cast<std::ptrdiff_t>(Name.size() + 4), Whole.end());
    Bodies.push_back(Body);
  }
  // A name length beyond the body in the first parameter.
  {
    TORVBytes Body = Whole;
    const TORVBytes Huge = TWireBody().Int32(0x7FFFFFF0).Bytes();
    std::copy(Huge.begin(), Huge.end(), Body.begin() + static_cast<std::ptrdiff_t>(Name.size() + 8));
    Bodies.push_back(Body);
  }
  for (int32_t Round = 0; Round < 40; ++Round) {
    TORVBytes Body = Whole;
    for (int32_t Flip = 0; Flip < 4; ++Flip)
      Body[Name.size() + Random() % (Body.size() - Name.size())] = static_cast<uint8_t>(Random());
    Bodies.push_back(Body);
  }
  int32_t Refused = 0;
  for (std::size_t I = 0; I < Bodies.size(); ++I) {
    const int32_t Before = Calls;
    TWireReply Reply = Client->Request(fcFirstUserFunction, Bodies[I]);
    ASSERT_NE(Reply.Code, TWireReply::Closed) << "body " << I;
    if (Reply.Code == ORV_INVALID_REQUEST_ERROR.Code) {
      ++Refused;
      EXPECT_EQ(Calls, Before) << "body " << I;
    } else {
      // Flipped bytes that still make a list the body holds reach the host.
      EXPECT_EQ(Reply.Code, 0) << "body " << I << ": " << Text(Reply.Message());
    }
  }
  EXPECT_GE(Refused, static_cast<int32_t>(Bodies.size()) - 40);
  EXPECT_EQ(Client->Request(test::TestEchoCode, TWireBody().Int32(9).Bytes()).Reader().Int32(), 9);
}

}  // namespace
}  // namespace orv
