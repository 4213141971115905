// The bridges from the server engine manager's events to the engine
// component's events, called as the server calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "net/orvcommsmgr.h"
#include "server/orvengine.h"
#include "tests/server/orvengineharness.h"

namespace orv {
namespace {

using test::EngineTest;

// Derives the values that vary from Seed, so records made by different callers can be told apart:
// Seed 3 gives Size 259 and Info "info d". The letter is 'a' plus Seed, so Seeds 0 to 25 stay
// within a to z.
void FillTrace(TORVCommsTrace& Trace, int32_t Seed) {
  Trace.DateTime = 63800000000000 + Seed;
  Trace.ElapsedTime = 11u + static_cast<uint32_t>(Seed);
  Trace.Compression = 6;
  Trace.FunctionCode = fcLoginToSession;
  Trace.ResultCode = 501;
  Trace.ResultElapsedTime = 3;
  Trace.Size = 256 + Seed;
  Trace.Info = u"info " + TORVString(1, static_cast<char16_t>(u'a' + Seed));
}

// Calls the bridge directly, without starting the engine. The numbers all differ and so do the
// texts, so a bridge that crossed two fields of the same type would fail here.
TEST_F(EngineTest, TheTraceBridgeFillsEveryField) {
  TORVEngine& E = Engine();
  std::vector<TORVServerTrace> Seen;
  TORVBaseObject* Sender = nullptr;
  E.SetOnServerTrace([&](TORVBaseObject* From, const TORVServerTrace& Trace) {
    Sender = From;
    Seen.push_back(Trace);
  });
  TORVCommsTrace Trace;
  FillTrace(Trace, 0);
  E.GetInstance().DoServerTraceEvent(TORVCurrency::FromScaled(23800), 2, u"Remote", u"127.0.0.1", u"app.exe",
                                     u"Session1", u"Desc", 77, true, Trace);
  ASSERT_EQ(1u, Seen.size());
  EXPECT_EQ(&E, Sender);
  const TORVServerTrace& R = Seen[0];
  EXPECT_EQ(23800, R.SessionVersion.Scaled());
  EXPECT_EQ(2, R.SessionBuild);
  EXPECT_EQ(u"Remote", R.SessionType);
  EXPECT_EQ(u"127.0.0.1", R.SessionAddress);
  EXPECT_EQ(u"app.exe", R.SessionProcessName);
  EXPECT_EQ(u"Session1", R.SessionName);
  EXPECT_EQ(u"Desc", R.SessionDescription);
  EXPECT_EQ(77, R.SessionThreadID);
  EXPECT_TRUE(R.SessionEncrypted);
  // The trace carries an integer timestamp and the component's record a native date, so the
  // expected value goes through the same conversion.
  EXPECT_EQ(TimeStampToNativeDateTime(Trace.DateTime), R.DateTime);
  EXPECT_EQ(11u, R.ElapsedTime);
  EXPECT_EQ(6, R.Compression);
  EXPECT_EQ(fcLoginToSession, R.FunctionCode);
  EXPECT_EQ(Trace.GetFunctionName(), R.FunctionName);
  // Without this check the comparison above would also pass on two empty names.
  EXPECT_FALSE(R.FunctionName.empty());
  EXPECT_EQ(501, R.ResultCode);
  EXPECT_EQ(3u, R.ResultElapsedTime);
  EXPECT_EQ(256, R.Size);
  EXPECT_EQ(u"info a", R.Info);
}

TEST_F(EngineTest, BridgesWithoutHandlersDoNothing) {
  TORVCommsTrace Trace;
  FillTrace(Trace, 1);
  Engine().GetInstance().DoServerTraceEvent(TORVCurrency(), 0, u"", u"", u"", u"", u"", 0, false, Trace);
  // With no handler set, the call has to return without needing the session, which is null here.
  Engine().GetInstance().DoServerSessionEvent(TORVServerSessionEventType::seOpen, nullptr);
}

// The bridges run on several server threads at once; each call's record is
// its own, so every handler call sees exactly what its thread passed.
TEST_F(EngineTest, ConcurrentBridgeCallsEachSeeTheirOwnRecord) {
  constexpr int32_t Threads = 8;
  constexpr int32_t Rounds = 200;
  std::atomic<int32_t> Mismatches{0};
  std::atomic<int32_t> Calls{0};
  Engine().SetOnServerTrace([&](TORVBaseObject*, const TORVServerTrace& Trace) {
    ++Calls;
    // Ties three arguments to one caller. For T = 3 the thread ID is 3 and Size is 259, and
    // dropping the five characters of "info " leaves "d", which must match the session name "Td".
    // A mix of two threads' records breaks one of these.
    if (Trace.SessionThreadID + 256 != Trace.Size || Trace.SessionName != u"T" + Trace.Info.substr(5)) ++Mismatches;
  });
  Engine().SetOnServerSessionLogin([&](TORVBaseObject*, const TORVString& UserName, const TORVString&,
                                       const TORVString&, const TORVString&, int32_t ThreadID, TORVCurrency,
                                       int32_t, bool& AllowLogin) {
    ++Calls;
    AllowLogin = ThreadID % 2 == 0;
    if (UserName != u"U" + TORVString(1, static_cast<char16_t>(u'a' + ThreadID))) ++Mismatches;
  });
  TORVEngineInstance& Instance = Engine().GetInstance();
  std::vector<std::thread> Workers;
  for (int32_t T = 0; T < Threads; ++T)
    Workers.emplace_back([&, T] {
      TORVCommsTrace Trace;
      FillTrace(Trace, T);
      const TORVString Letter(1, static_cast<char16_t>(u'a' + T));
      for (int32_t R = 0; R < Rounds; ++R) {
        Instance.DoServerTraceEvent(TORVCurrency(), 0, u"", u"", u"", u"T" + Letter, u"", T, false, Trace);
        // Starts as false, so on even threads the true expected below can only come from the
        // handler.
        bool Allow = false;
        Instance.DoServerSessionLoginEvent(u"U" + Letter, u"", u"", u"", T, TORVCurrency(), 0, Allow);
        if (Allow != (T % 2 == 0)) ++Mismatches;
      }
    });
  for (std::thread& Worker : Workers) Worker.join();
  EXPECT_EQ(0, Mismatches.load());
  // Each round makes one trace call and one login call, so 2 * 8 * 200 = 3200.
  EXPECT_EQ(2 * Threads * Rounds, Calls.load());
}

}  // namespace
}  // namespace orv
