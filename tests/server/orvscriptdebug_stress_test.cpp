// Debug runs through the script component over a local session: the script
// runs on the engine's debug thread, which calls the component back, while
// this test's thread, as an application's would, steps, pauses, reads
// variables, stops and ends the runs. Every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "server/orvcomperror.h"
#include "server/orvscript.h"
#include "tests/server/orvdatasettest.h"

namespace orv {
namespace {

bool PollUntil(const std::function<bool()>& Done) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class ScriptDebugStress : public test::DataSetTest {};

TEST_P(ScriptDebugStress, StepsPausesStopsAndEndsFromTheApplicationThread) {
  OpenSales(*MakeSession(u"S"));
  std::unique_ptr<TORVScript, test::TComponentFree> Script(new TORVScript(nullptr));
  Script->SetSessionName(u"S");
  Script->SetDatabaseName(u"dbS");
  TORVStringsList Lines;
  for (const char16_t* Line : {
           u"SCRIPT",                          // 1
           u"BEGIN",                           // 2
           u"  DECLARE i INTEGER DEFAULT 0;",  // 3
           u"  SET i = 1;",                    // 4
           u"  SET i = 2;",                    // 5
           u"  SET i = 3;",                    // 6
           u"  L: LOOP",                       // 7
           u"    SET i = i + 1;",              // 8
           u"    IF i > 2000 THEN LEAVE L; END IF;",  // 9
           u"  END LOOP;",                     // 10
           u"END",                             // 11
       })
    Lines.Add(Line);
  Script->SetSQL(Lines);
  std::atomic<int32_t> Stops{0};
  std::atomic<int32_t> Completions{0};
  Script->SetOnDebugNotification([&](TORVScript*, int32_t, const EORVError*) { ++Stops; });
  Script->SetOnDebugCompletion([&](TDataSet*) { ++Completions; });
  Script->Prepare();
  ASSERT_TRUE(Script->SetBreakpoint(4));
  for (int32_t Round = 0; Round < 8; ++Round) {
    SCOPED_TRACE(Round);
    const int32_t Before = Stops;
    Script->StartDebugScript();
    ASSERT_TRUE(PollUntil([&] { return Stops == Before + 1; }));
    for (int32_t Step = 1; Step <= 2; ++Step) {
      Script->StepOver();
      ASSERT_TRUE(PollUntil([&] { return Stops == Before + 1 + Step; }));
      EXPECT_EQ(Script->GetDebugVariable(u"i").Value, Step == 1 ? u"1" : u"2");
    }
    // Into the loop, then paused from here while it runs. The loop may end
    // before a control reaches it: the control is then refused, and only
    // because the run is over.
    const auto Control = [&](const std::function<void()>& Call) {
      try {
        Call();
      } catch (const std::exception& E) {
        ASSERT_TRUE(PollUntil([&] { return !Script->GetDebugging(); })) << E.what();
      }
    };
    Script->Resume();
    Control([&] { Script->Pause(); });
    ASSERT_TRUE(PollUntil([&] { return Script->GetPaused() || !Script->GetDebugging(); }));
    if (Round % 2 == 0) {
      Control([&] { Script->Stop(); });
    } else {
      Control([&] { Script->Resume(); });
    }
    ASSERT_TRUE(PollUntil([&] { return !Script->GetDebugging(); }));
    EXPECT_EQ(Script->EndDebugScript(), !Script->GetStopped());
    if (Round % 2 != 0) {
      EXPECT_FALSE(Script->GetStopped());
    }
    EXPECT_FALSE(Script->GetActive());
  }
  EXPECT_EQ(Completions, 8);
  Script->UnPrepare();
}

INSTANTIATE_TEST_SUITE_P(Local, ScriptDebugStress, ::testing::Values(false));

}  // namespace
}  // namespace orv
