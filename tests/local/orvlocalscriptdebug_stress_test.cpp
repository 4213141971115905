// Debug runs of a script: the script runs on the manager's debug thread
// while this test's thread, as the session's request thread would, steps,
// pauses, reads variables and stops it. Every wait is bounded, so that a
// run that never stops or never ends fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/orvstrings.h"
#include "tests/local/orvlocalscripttest.h"

namespace orv {
namespace {

using test::ErrorOf;

class LocalScriptDebug : public test::LocalScriptTest {
 protected:
  // The lines of the notifications so far.
  std::vector<int32_t> StopLines() {
    std::vector<int32_t> Lines;
    for (const auto& Stop : Events.Stops()) Lines.push_back(Stop.Line);
    return Lines;
  }
};

const std::vector<std::string> Straight = {
    "SCRIPT",                          // 1
    "BEGIN",                           // 2
    "  DECLARE x INTEGER DEFAULT 0;",  // 3
    "  SET x = 1;",                    // 4
    "  SET x = 2;",                    // 5
    "  SET x = 3;",                    // 6
    "  SET x = 4;",                    // 7
    "  SET x = 5;",                    // 8
    "END",                             // 9
};

const std::vector<std::string> Endless = {
    "SCRIPT",                          // 1
    "BEGIN",                           // 2
    "  DECLARE i INTEGER DEFAULT 0;",  // 3
    "  L: LOOP",                       // 4
    "    SET i = i + 1;",              // 5
    "    SET i = i - 1;",              // 6
    "  END LOOP;",                     // 7
    "END",                             // 8
};

TEST_F(LocalScriptDebug, EachStepStopsBeforeTheNextStatementAndResumeRunsToTheEnd) {
  TORVLocalScriptManager& Script = Prepare(Straight);
  ASSERT_TRUE(Script.SetBreakpoint(4));
  Script.Debug();
  ASSERT_TRUE(Events.WaitForStops(1));
  EXPECT_EQ(ValueOf(Script, u"x"), "0");
  for (size_t Step = 1; Step <= 3; ++Step) {
    Script.StepOver();
    ASSERT_TRUE(Events.WaitForStops(Step + 1)) << "step " << Step;
    // Stopped before the statement: the one before it has run.
    EXPECT_EQ(ValueOf(Script, u"x"), std::to_string(Step));
  }
  EXPECT_EQ(StopLines(), (std::vector<int32_t>{4, 5, 6, 7}));
  // Stepping into has nothing to enter and leaves the run waiting.
  Script.StepInto();
  EXPECT_EQ(ValueOf(Script, u"x"), "3");
  Script.Resume();
  ASSERT_TRUE(Events.WaitForCompletion());
  EXPECT_EQ(Events.Completion(), false);
  EXPECT_EQ(StopLines().size(), 4u);
  for (const auto& Stop : Events.Stops()) {
    EXPECT_TRUE(Stop.Pause);
    EXPECT_EQ(Stop.Error, "");
  }
  // The run is over: the debugger refuses what needs one.
  EXPECT_EQ(ErrorOf([&] { Script.StepOver(); }), "701 Debugger error (Debugger not active)");
  EXPECT_EQ(Script.GetVariableData(u"x").VariableType, -1);
  const std::vector<std::string> Status = Events.Status();
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Status.back().rfind("The script was executed successfully", 0), 0u) << Status.back();
  // Its breakpoint does not stop a plain run on the caller's thread.
  Script.Execute();
  EXPECT_EQ(StopLines().size(), 4u);
}

TEST_F(LocalScriptDebug, TheCursorADebugRunReturnsIsThereOnceItEnds) {
  TORVLocalScriptManager& Script = Prepare(test::ReturningScript);
  ASSERT_TRUE(Script.SetBreakpoint(5));
  Script.Debug();
  ASSERT_TRUE(Events.WaitForStops(1));
  EXPECT_EQ(Script.GetDebugCursor(), nullptr);
  Script.Resume();
  ASSERT_TRUE(Events.WaitForCompletion());
  EXPECT_EQ(Events.Completion(), false);
  TORVCursor* Cursor = Script.GetDebugCursor();
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Cursor->GetRowCount(), 3);
  Script.Reset();
  delete Cursor;
}

TEST_F(LocalScriptDebug, AStopRightAfterDebugEndsAnEndlessScript) {
  TORVLocalScriptManager& Script = Prepare(Endless);
  Script.Debug();
  Script.Stop();
  EXPECT_EQ(Events.Completion(), true);
  EXPECT_TRUE(Events.Stops().empty());
}

TEST_F(LocalScriptDebug, PauseStopsARunningScriptAndStopEndsItAsNotCompleted) {
  TORVLocalScriptManager& Script = Prepare(Endless);
  Script.Debug();
  // While the script runs its values are not read.
  EXPECT_EQ(Script.GetVariableData(u"i").VariableType, -1);
  Script.Pause();
  ASSERT_TRUE(Events.WaitForStops(1));
  // The pause lands before the LOOP when it came early, else before a SET;
  // each step then runs exactly the statement it stopped before.
  std::vector<int32_t> Values = {std::stoi(ValueOf(Script, u"i"))};
  for (size_t Step = 1; Step <= 3; ++Step) {
    Script.StepOver();
    ASSERT_TRUE(Events.WaitForStops(Step + 1)) << "step " << Step;
    Values.push_back(std::stoi(ValueOf(Script, u"i")));
  }
  const std::vector<int32_t> Lines = StopLines();
  ASSERT_EQ(Lines.size(), 4u);
  for (size_t I = 1; I < Lines.size(); ++I) {
    EXPECT_EQ(Lines[I], Lines[I - 1] == 5 ? 6 : 5) << "stop " << I;
    const int32_t Ran = Lines[I - 1] == 5 ? 1 : Lines[I - 1] == 6 ? -1 : 0;
    EXPECT_EQ(Values[I], Values[I - 1] + Ran) << "stop " << I;
  }
  Script.Stop();
  // Stop waits for the thread, so the run has ended when it returns.
  EXPECT_EQ(Events.Completion(), true);
  EXPECT_EQ(StopLines().size(), 4u);
  const std::vector<std::string> Status = Events.Status();
  ASSERT_FALSE(Status.empty());
  EXPECT_EQ(Status.back().rfind("The execution of the script did not complete", 0), 0u) << Status.back();
  EXPECT_EQ(ErrorOf([&] { Script.Resume(); }), "701 Debugger error (Debugger not active)");
}

TEST_F(LocalScriptDebug, StopOrResetFromTheNotificationHandlerEndsTheRunWithoutWaitingForItself) {
  TORVLocalScriptManager& Script = Prepare(Straight);
  ASSERT_TRUE(Script.SetBreakpoint(5));
  TORVLocalScriptManager* Target = &Script;
  const std::vector<std::function<void()>> Handlers = {[Target] { Target->Stop(); },
                                                       [Target] { Target->Reset(); }};
  for (size_t I = 0; I < Handlers.size(); ++I) {
    SCOPED_TRACE("handler " + std::to_string(I));
    Events.SetOnStop(Handlers[I]);
    Script.Debug();
    ASSERT_TRUE(Events.WaitForStops(I + 1));
    // The run ends on its own once the handler returns.
    ASSERT_TRUE(Events.WaitForCompletions(I + 1));
    Script.Reset();
    EXPECT_EQ(Events.Completion(), true);
  }
  EXPECT_EQ(StopLines(), (std::vector<int32_t>{5, 5}));
  // The next run starts afresh.
  Events.SetOnStop({});
  ASSERT_TRUE(Script.RemoveBreakpoint(5));
  ASSERT_TRUE(Script.SetBreakpoint(7));
  Script.Debug();
  ASSERT_TRUE(Events.WaitForStops(3));
  EXPECT_EQ(ValueOf(Script, u"x"), "3");
  // A reset from the request thread ends and frees a waiting run.
  Script.Reset();
  EXPECT_EQ(StopLines(), (std::vector<int32_t>{5, 5, 7}));
  EXPECT_EQ(ErrorOf([&] { Script.Pause(); }), "701 Debugger error (Debugger not active)");
}

TEST_F(LocalScriptDebug, ABreakpointSetWhileTheScriptRunsStopsIt) {
  TORVLocalScriptManager& Script = Prepare(Endless);
  Script.Debug();
  ASSERT_TRUE(Script.SetBreakpoint(6));
  ASSERT_TRUE(Events.WaitForStops(1));
  EXPECT_EQ(StopLines(), (std::vector<int32_t>{6}));
  EXPECT_EQ(ValueOf(Script, u"i"), "1");
  // Cleared again, the run goes on past it until a pause.
  ASSERT_TRUE(Script.RemoveBreakpoint(6));
  Script.Resume();
  Script.Pause();
  ASSERT_TRUE(Events.WaitForStops(2));
  Script.Stop();
  EXPECT_EQ(Events.Completion(), true);
}

TEST_F(LocalScriptDebug, AnErrorOfADebugRunArrivesAsANotificationNotAsAnError) {
  const std::vector<std::string> Failing = {
      "SCRIPT",                                   // 1
      "BEGIN",                                    // 2
      "  DECLARE x INTEGER DEFAULT 0;",           // 3
      "  SET x = 1;",                             // 4
      "  SET x = CAST('none' AS INTEGER);",       // 5
      "  SET x = 2;",                             // 6
      "END",                                      // 7
  };
  const std::string Error = ErrorOf([&] { Prepare(Failing).Execute(); });
  ASSERT_NE(Error, "no error");
  {
    SCOPED_TRACE("without debug exceptions");
    TORVLocalScriptManager& Script = Prepare(Failing);
    EXPECT_NO_THROW(Script.Debug());
    ASSERT_TRUE(Events.WaitForCompletion());
    EXPECT_EQ(Events.Completion(), true);
    const auto Stops = Events.Stops();
    ASSERT_EQ(Stops.size(), 1u);
    EXPECT_EQ(Stops[0].Error, Error);
    EXPECT_FALSE(Stops[0].Pause);
    // The ended thread is gone before the session's handlers change.
    Script.Reset();
  }
  test::TDebugEvents Wanted;
  Wanted.Listen(*Session);
  {
    SCOPED_TRACE("with debug exceptions");
    TORVLocalScriptManager& Script = Prepare(Failing);
    Script.SetWantDebugExceptions(true);
    Script.Debug();
    // The evaluator reports it before it leaves the statement, and waits.
    ASSERT_TRUE(Wanted.WaitForStops(1));
    EXPECT_EQ(ValueOf(Script, u"x"), "1");
    Script.Resume();
    ASSERT_TRUE(Wanted.WaitForCompletion());
    EXPECT_EQ(Wanted.Completion(), true);
    const auto Stops = Wanted.Stops();
    ASSERT_EQ(Stops.size(), 1u);
    EXPECT_EQ(Stops[0].Line, 5);
    EXPECT_EQ(Stops[0].Error, Error);
    EXPECT_TRUE(Stops[0].Pause);
    Script.Reset();
  }
  // Wanted ends here: the session's handlers go back to the fixture's.
  Events.Listen(*Session);
}

TEST_F(LocalScriptDebug, VariablesListParametersThenTheOutermostDeclarations) {
  TORVLocalScriptManager& Script = Prepare({
      "SCRIPT (IN p INTEGER, IN q VARCHAR(20))",  // 1
      "BEGIN",                                    // 2
      "  DECLARE n INTEGER;",                     // 3
      "  DECLARE a INTEGER ARRAY[5];",            // 4
      "  DECLARE s STATEMENT;",                   // 5
      "  DECLARE c CURSOR FOR cs;",               // 6
      "  DECLARE d CURSOR FOR ds;",               // 7
      "  SET a[1] = 1;",                          // 8
      "  SET a[3] = 3;",                          // 9
      "  PREPARE s FROM 'SELECT a",               // 10
      "FROM t';",                                 // 11
      "  PREPARE cs FROM 'SELECT * FROM t';",     // 12
      "  OPEN c;",                                // 13
      "  PREPARE ds FROM 'SELECT b FROM t';",     // 14
      "  BEGIN",                                  // 15
      "    DECLARE deep INTEGER;",                // 16
      "    SET n = 1;",                           // 17
      "  END;",                                   // 18
      "END",                                      // 19
  });
  Script.GetParamValues()->FindByName(u"p")->SetAsInteger(12);
  ASSERT_TRUE(Script.SetBreakpoint(17));
  Script.Debug();
  ASSERT_TRUE(Events.WaitForStops(1));
  TORVStringsList Names;
  Script.GetVariableNames(Names);
  std::vector<std::string> Listed;
  for (int32_t I = 0; I < Names.GetCount(); ++I) Listed.push_back(StringToUtf8(Names.GetStrings(I)));
  EXPECT_EQ(Listed, (std::vector<std::string>{"p", "q", "n", "a", "s", "c", "cs", "d", "ds"}));
  struct TCase {
    const char16_t* Name;
    std::string Data;
  };
  const std::vector<TCase> Cases = {
      {u"P", "0 1:9 INTEGER 0 12"},
      {u"q", "0 1:23 VARCHAR(20) 0 NULL"},
      {u"n", "0 3:11 INTEGER 0 NULL"},
      {u"a", "1 4:11 INTEGER 3 [1, NULL, 3]"},
      {u"s", "4 5:11  7 SELECT a FROM t"},
      {u"c", "3 6:11  3 Sensitive=TRUE, BOF=FALSE, EOF=FALSE"},
      {u"cs", "4 6:24  7 SELECT * FROM t"},
      {u"d", "3 7:11  0 Not Open"},
      {u"ds", "4 7:24  7 SELECT b FROM t"},
      {u"deep", "-1 0:0  0 "},
      {u"nothing", "-1 0:0  0 "},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Describe(Script.GetVariableData(Case.Name)), Case.Data) << StringToUtf8(Case.Name);
  Script.Stop();
  EXPECT_EQ(Events.Completion(), true);
}

TEST_F(LocalScriptDebug, DeclaredStatementsBeforeTheirPrepareAreNotPrepared) {
  TORVLocalScriptManager& Script = Prepare({
      "SCRIPT",                      // 1
      "BEGIN",                       // 2
      "  DECLARE s STATEMENT;",      // 3
      "  DECLARE c CURSOR FOR cs;",  // 4
      "  DECLARE x INTEGER;",        // 5
      "  SET x = 1;",                // 6
      "END",                         // 7
  });
  ASSERT_TRUE(Script.SetBreakpoint(6));
  Script.Debug();
  ASSERT_TRUE(Events.WaitForStops(1));
  EXPECT_EQ(ValueOf(Script, u"s"), "Not Prepared");
  EXPECT_EQ(ValueOf(Script, u"c"), "Not Prepared");
  EXPECT_EQ(ValueOf(Script, u"cs"), "Not Prepared");
  Script.Resume();
  ASSERT_TRUE(Events.WaitForCompletion());
}

}  // namespace
}  // namespace orv
