// Many sessions closing at once on a live server on loopback: each close is
// logged whole though its client is gone before the server reaches it, every
// session and thread is freed, the server gives the freed memory back, and
// it serves the next client as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "net/orvserverenginemgr.h"
#include "storage/orvlogmgr.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

using test::TWireClient;
using test::WaitUntil;

class ServerCloseTest : public test::ServerTest {
 protected:
  // The error code of each event of Function that this test's clients
  // left in the server's log, oldest first.
  std::vector<int32_t> ErrorsOfEvents(int32_t Function) {
    std::vector<int32_t> Errors;
    TORVLogManager& Log = *Server().Engine().GetLogSessionManager()->GetLogManager();
    TORVLogEvent Event(&Log);
    Log.BeginRead();
    for (bool Found = Log.First(Event); Found; Found = Log.Next(Event))
      if (Event.GetFunctionCode() == Function && Event.GetProcessName() == CloseProcessName)
        Errors.push_back(Event.GetErrorCode());
    Log.EndRead();
    return Errors;
  }

  static constexpr char16_t CloseProcessName[] = u"CloseTest:1";
};

TEST_F(ServerCloseTest, ABurstOfLogoutsLogsEachAndFreesEverySession) {
  constexpr int32_t Clients = 24;
  test::TWireIdentity Identity;
  Identity.ProcessName = CloseProcessName;
  std::vector<std::unique_ptr<TWireClient>> Open;
  for (int32_t Index = 0; Index < Clients; ++Index) {
    Open.push_back(Server().LoggedInClient(Identity));
    ASSERT_NE(Open.back(), nullptr) << "client " << Index;
  }
  const int64_t ReturnsBefore = Server().Engine().GetMemoryReturns();
  // Each client goes as a client does: its logout sent, its connection
  // closed at once, without waiting for the server.
  for (auto& Client : Open) {
    Client->Logout();
    Client->Close();
  }
  ASSERT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 0; }, 60000));
  EXPECT_EQ(Server().Engine().GetSessionCount(), 0);
  const std::vector<int32_t> Unfailed(Clients, 0);
  EXPECT_EQ(ErrorsOfEvents(fcLogoutFromSession), Unfailed) << "a logout's event was lost or failed";
  EXPECT_EQ(ErrorsOfEvents(fcDisconnectSession), Unfailed);
  EXPECT_TRUE(WaitUntil([&] { return Server().Engine().GetMemoryReturns() > ReturnsBefore; }, 20000))
      << "the freed memory was never given back";
  // The server serves the next client as before.
  auto Next = Server().LoggedInClient(Identity);
  ASSERT_NE(Next, nullptr);
  Next->Ping();
  Next->Logout();
  EXPECT_TRUE(Next->WaitClosed());
}

}  // namespace
}  // namespace orv
