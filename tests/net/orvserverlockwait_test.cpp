// A request that waits for another session's lock ends when its client
// closes the connection and when the server stops, and the row-locking
// parameters a client sets are bounded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "platform/orvplatformrangewait.h"
#include "tests/net/orvservertabletest.h"

namespace orv::test {
namespace {

// Far beyond what any of these waits may take once it should have ended.
constexpr int32_t LockWaitEndsMs = 5000;

class ServerLockWaitTest : public ServerTableTest {
 protected:
  // Holder takes table t's transaction lock; Waiter asks for it with the
  // default wait (90 s) and is left waiting in the server.
  void HoldAndWait(TWireClient& Holder, TWireClient& Waiter) {
    HolderDb = OpenDatabase(Holder);
    const int32_t WaiterDb = OpenDatabase(Waiter);
    ASSERT_NE(HolderDb, 0);
    ASSERT_NE(WaiterDb, 0);
    ASSERT_EQ(Holder.Request(fcStartTransaction, TWireBody().Int32(HolderDb).Int32(1).String(u"t").Int32(-1).Bytes())
                  .Code,
              0);
    const uint64_t Sleeps = TORVRangeWaiters::Counts().Sleeps;
    Waiter.Send(fcStartTransaction, TWireBody().Int32(WaiterDb).Int32(1).String(u"t").Int32(-1).Bytes());
    ASSERT_TRUE(WaitUntil([&] { return TORVRangeWaiters::Counts().Sleeps > Sleeps; }, 20000))
        << "the request never waited";
  }

  int32_t HolderDb = 0;
};

TEST_F(ServerLockWaitTest, ALockWaitEndsWhenItsClientCloses) {
  auto Holder = Client();
  auto Waiter = Client();
  ASSERT_NE(Holder, nullptr);
  ASSERT_NE(Waiter, nullptr);
  HoldAndWait(*Holder, *Waiter);
  ASSERT_EQ(Server().ActiveThreads(), 2);
  Waiter->Close();
  EXPECT_TRUE(WaitUntil([&] { return Server().ActiveThreads() == 1; }, LockWaitEndsMs))
      << "the thread of a closed client still waits for the lock";
  // The waiter took nothing with it: the holder's commit frees the table
  // for anyone at once.
  ASSERT_EQ(Holder->Request(fcCommitTransaction, TWireBody().Int32(HolderDb).Bytes()).Code, 0);
  auto Next = Client();
  ASSERT_NE(Next, nullptr);
  const int32_t Db = OpenDatabase(*Next);
  EXPECT_EQ(Next->Request(fcStartTransaction, TWireBody().Int32(Db).Int32(1).String(u"t").Int32(0).Bytes()).Code, 0);
}

TEST_F(ServerLockWaitTest, ALockWaitEndsWhenTheServerStops) {
  auto Holder = Client();
  auto Waiter = Client();
  ASSERT_NE(Holder, nullptr);
  ASSERT_NE(Waiter, nullptr);
  HoldAndWait(*Holder, *Waiter);
  // The fixture's own session goes first: the stop frees what is left.
  Database->Close(false);
  Database = nullptr;
  FreeSessionManager(Local);
  Local = nullptr;
  // The stop runs beside the test, which waits for it with a deadline.
  std::atomic<bool> Stopped{false};
  std::thread Stop([&] {
    Server().Close();
    Stopped = true;
  });
  const bool InTime = WaitUntil([&] { return Stopped.load(); }, LockWaitEndsMs);
  Stop.join();
  EXPECT_TRUE(InTime) << "the stop waited for the lock wait";
  EXPECT_TRUE(Waiter->WaitClosed());
}

TEST_F(ServerTableTest, RowLockingParametersAreBoundedAndNeedALogin) {
  auto Anonymous = Server().NewClient(Identity(ClientVersion(2, 38)));
  ASSERT_EQ(Anonymous->Connect().Code, 0);
  auto RowLocking = [](int32_t Retries, int32_t Wait) {
    return TWireBody().Byte(0).Int32(Retries).Int32(Wait).Boolean(false).Bytes();
  };
  EXPECT_EQ(Anonymous->Request(fcSetSessionRowLockingParameters, RowLocking(15, 100)).Code,
            ORV_INVALID_REQUEST_ERROR.Code);
  struct TCase {
    int32_t Retries;
    int32_t Wait;
    int32_t Code;
  };
  const TCase Cases[] = {
      {15, 100, 0},
      {0, 0, 0},
      {899, 100, 0},
      {900, 100, ORV_INVALID_REQUEST_ERROR.Code},
      {-1, 100, ORV_INVALID_REQUEST_ERROR.Code},
      {15, -1, ORV_INVALID_REQUEST_ERROR.Code},
      {2147483647, 2147483647, ORV_INVALID_REQUEST_ERROR.Code},
      {0, 90001, ORV_INVALID_REQUEST_ERROR.Code},
  };
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Retries) + " retries, " + std::to_string(Case.Wait) + " ms");
    EXPECT_EQ(Client->Request(fcSetSessionRowLockingParameters, RowLocking(Case.Retries, Case.Wait)).Code, Case.Code);
  }
}

}  // namespace
}  // namespace orv::test
