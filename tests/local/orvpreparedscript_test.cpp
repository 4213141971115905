/*
 * Runs scripts through a local script manager and checks what a client gets back: OUT parameters,
 * a returned cursor, status messages, logged errors and breakpoints. A test prepares a text, sets
 * IN parameters by name, executes, and reads the results from the same parameter set, until
 * another Prepare replaces it. A run sends two status messages, one at its start and one for its
 * outcome, which the fixture collects in Events. The breakpoint tests also walk the compiled token
 * tree from the routine body to its statements, since the flag sits on those tokens.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "core/orvstrings.h"
#include "sql/orvroutineslots.h"
#include "sql/orvtreeutil.h"
#include "tests/local/orvlocalscripttest.h"

namespace orv {
namespace {

using test::ErrorOf;

class LocalScriptManager : public test::LocalScriptTest {};

TEST_F(LocalScriptManager, ExecuteRunsTheScriptWithItsParametersAndReportsItsStatus) {
  TORVLocalScriptManager& Script = Prepare({"SCRIPT (IN p INTEGER, OUT r INTEGER)", "BEGIN", "  SET r = p * 2;", "END"});
  TORVParamValues& Params = *Script.GetParamValues();
  ASSERT_EQ(Params.GetCount(), 2);
  Params.FindByName(u"p")->SetAsInteger(21);
  EXPECT_EQ(Script.Execute(), nullptr);
  EXPECT_EQ(Params.FindByName(u"r")->GetAsInteger(), 42);
  // A second run reads the parameter as the client set it again.
  Params.FindByName(u"p")->SetAsInteger(5);
  Script.Execute();
  EXPECT_EQ(Params.FindByName(u"r")->GetAsInteger(), 10);
  const std::vector<std::string> Status = Events.Status();
  // Two runs with two messages each make four, so entries 0 and 1 belong to the first run.
  ASSERT_EQ(Status.size(), 4u);
  EXPECT_EQ(Status[0], "Executing the script...");
  // rfind with position 0 matches at the very start or not at all, so this is a prefix test; the
  // measured time that follows differs from run to run.
  EXPECT_EQ(Status[1].rfind("The script was executed successfully in ", 0), 0u) << Status[1];
}

TEST_F(LocalScriptManager, ExecuteAnswersTheCursorTheScriptReturns) {
  TORVLocalScriptManager& Script = Prepare(test::ReturningScript);
  TORVCursor* Cursor = Script.Execute();
  ASSERT_NE(Cursor, nullptr);
  EXPECT_EQ(Cursor->GetRowCount(), 3);
  // The script's statement has let go of it: it lives in the database's
  // cursor table until the client frees it.
  EXPECT_TRUE(Database->GetCursors().ObjectExists(Cursor->GetHandle()));
  delete Cursor;
  // Without a RETURN there is none.
  EXPECT_EQ(Prepare({"SCRIPT", "BEGIN", "  DECLARE x INTEGER;", "END"}).Execute(), nullptr);
}

TEST_F(LocalScriptManager, AFailingRunPassesItsErrorOnAfterReportingAndLoggingIt) {
  TORVLocalScriptManager& Script =
      Prepare({"SCRIPT", "BEGIN", "  RAISE ERROR CODE 10001 MESSAGE 'boom';", "END"});
  EXPECT_EQ(ErrorOf([&] { Script.Execute(); }), "10001 boom");
  const std::vector<std::string> Status = Events.Status();
  ASSERT_EQ(Status.size(), 2u);
  EXPECT_EQ(Status[1].rfind("The execution of the script did not complete", 0), 0u) << Status[1];
  // The session's log may hold other events as well, so the whole list is searched for one with
  // both the function code and the raised error code.
  bool Logged = false;
  for (const test::TStoredEvent& Event : test::StoredEvents(*Session))
    if (Event.FunctionCode == fcExecuteScript && Event.ErrorCode == 10001) Logged = true;
  EXPECT_TRUE(Logged);
}

TEST_F(LocalScriptManager, ACompileErrorRaisesAndLeavesTheCatalogUnlocked) {
  // Created by hand instead of through the fixture's Prepare, so that the compile error is raised
  // inside ErrorOf and the same manager can be used again at the end.
  TORVLocalScriptManager* Script =
      TORVLocalScriptManager::Create(Database, std::make_unique<TORVLocalScriptHost>(*Database, &ScriptEvaluator));
  // x is assigned without being declared, which is what makes this text fail to compile.
  const std::string Error = ErrorOf([&] { Script->Prepare(u"SCRIPT BEGIN SET x = 1; END"); });
  EXPECT_EQ(Error.rfind("700 ", 0), 0u) << Error;
  // Another session's catalog update waits for every reader: it gets in.
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* Same = Manager(*Other, u"x", u"d");
  // A second session opens the same database d in shared mode. Its update below can only finish if
  // the failed Prepare gave up its read lock on the catalog.
  Same->Open(ltShared);
  EXPECT_NO_THROW({
    Same->GetCatalogManager()->BeginUpdate();
    // A changed catalog is written back under the write lock.
    Same->GetCatalog()->SetModified(true);
    Same->GetCatalogManager()->EndUpdate();
  });
  Same->Close(true);
  // The manager prepares a sound text afterwards.
  EXPECT_NO_THROW(Script->Prepare(u"SCRIPT BEGIN DECLARE x INTEGER; SET x = 1; END"));
}

TEST_F(LocalScriptManager, ANewTextReplacesTheParametersOfTheOldOne) {
  // The old text has three parameters and the new one two, with no name in common, so a leftover
  // would show up in the count or in the names.
  TORVLocalScriptManager& Script =
      Prepare({"SCRIPT (OUT a INTEGER, IN b INTEGER, IN c INTEGER)", "BEGIN", "  SET a = b;", "END"});
  Script.GetParamValues()->FindByName(u"b")->SetAsInteger(1);
  Script.Execute();
  Script.Prepare(u"SCRIPT (IN p INTEGER, OUT r INTEGER) BEGIN SET r = p + 1; END");
  // Fetched after the second Prepare, so the checks below look at the parameters of the new text.
  TORVParamValues& Params = *Script.GetParamValues();
  ASSERT_EQ(Params.GetCount(), 2);
  // Joining both names checks their order too: p at index 0 and r at index 1 give "pr".
  EXPECT_EQ(StringToUtf8(Params.GetParams(0)->GetName()) + StringToUtf8(Params.GetParams(1)->GetName()), "pr");
  Params.FindByName(u"p")->SetAsInteger(41);
  Script.Execute();
  EXPECT_EQ(Params.FindByName(u"r")->GetAsInteger(), 42);
}

// Breakpoints sit on statements and conditions; a line without one, the
// declarations and anything inside a FOR loop take none.
TEST_F(LocalScriptManager, BreakpointsFindTheFirstStatementOnTheirLine) {
  TORVLocalScriptManager& Script = Prepare({
      "SCRIPT (IN p INTEGER)",       // 1
      "BEGIN",                       // 2
      "  DECLARE x INTEGER DEFAULT 0;",  // 3
      "",                            // 4
      "  IF x = 0",                  // 5
      "  THEN",                      // 6
      "    SET x = 1;",              // 7
      "  ELSE",                      // 8
      "    SET x = 2;",              // 9
      "  END IF;",                   // 10
      "  L: LOOP",                   // 11
      "    SET x = x + 1;",          // 12
      "    IF x > 3 THEN LEAVE L; END IF;",  // 13
      "  END LOOP;",                 // 14
      "  WHILE x < 10 DO",           // 15
      "    SET x = x + 1;",          // 16
      "  END WHILE;",                // 17
      "  REPEAT",                    // 18
      "    SET x = x + 1;",          // 19
      "  UNTIL x > 20",              // 20
      "  END REPEAT;",               // 21
      "  BEGIN",                     // 22
      "    SET x = 0;",              // 23
      "  END;",                      // 24
      "END",                         // 25
  });
  struct TCase {
    int32_t Line;
    bool Found;
  };
  const std::vector<TCase> Cases = {{1, false},  {3, false},  {4, false},  {5, true},   {6, false},
                                    {7, true},   {9, true},   {11, false},  {12, true},  {13, true},
                                    {14, false}, {15, true},  {16, true},  {19, true},  {20, true},
                                    {21, false}, {23, true},  {25, false}, {99, false}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE("line " + std::to_string(Case.Line));
    // Each case starts and ends without a breakpoint, so no case depends on the one before. On a
    // line that takes none, setting and removing both answer false.
    EXPECT_FALSE(Script.BreakpointSet(Case.Line));
    EXPECT_EQ(Script.SetBreakpoint(Case.Line), Case.Found);
    EXPECT_EQ(Script.BreakpointSet(Case.Line), Case.Found);
    EXPECT_EQ(Script.RemoveBreakpoint(Case.Line), Case.Found);
    EXPECT_FALSE(Script.BreakpointSet(Case.Line));
  }
  // The flag of the IF sits on its condition, not on the IF statement.
  ASSERT_TRUE(Script.SetBreakpoint(5));
  TORVExprToken* Body = SlotOf(Script.GetScript()->FTokens, RoutineBodySlot);
  // The IF is argument 0 although a DECLARE precedes it in the text: declarations are not among
  // the block's statements.
  TORVExprToken* If = SlotOf(Body, BlockStatementsSlot)->GetArgument(0);
  EXPECT_FALSE(If->FBreakpoint);
  EXPECT_TRUE(SlotOf(If, IfConditionsSlot)->GetArgument(0)->FBreakpoint);
}

TEST_F(LocalScriptManager, NothingInsideAForLoopTakesABreakpoint) {
  TORVLocalScriptManager& Script =
      Prepare({"SCRIPT", "BEGIN", "  DECLARE x INTEGER;", "  L: LOOP", "    SET x = 1;", "  END LOOP;", "END"});
  ASSERT_TRUE(Script.SetBreakpoint(5));
  ASSERT_TRUE(Script.RemoveBreakpoint(5));
  // The walk treats the loop by its kind: the same loop as a FOR is closed
  // to breakpoints, its own line and its body alike.
  TORVExprToken* Body = SlotOf(Script.GetScript()->FTokens, RoutineBodySlot);
  // Changing the operator in the compiled tree leaves the lines and the body as they were, so the
  // loop's kind is the only difference.
  SlotOf(Body, BlockStatementsSlot)->GetArgument(0)->FTokenOperator = toFOR;
  EXPECT_FALSE(Script.SetBreakpoint(4));
  EXPECT_FALSE(Script.SetBreakpoint(5));
  // Puts the compiled kind back, so the tree matches its text again before the fixture is torn
  // down.
  SlotOf(Body, BlockStatementsSlot)->GetArgument(0)->FTokenOperator = toLOOP;
}

TEST_F(LocalScriptManager, DebuggerOperationsOutsideADebugRunRaiseDebuggerNotActive) {
  TORVLocalScriptManager& Script = Prepare({"SCRIPT", "BEGIN", "  DECLARE x INTEGER;", "END"});
  const std::string NotActive = "701 Debugger error (Debugger not active)";
  TORVStringsList Names;
  const std::vector<std::function<void()>> Calls = {
      [&] { Script.StepInto(); },  [&] { Script.StepOver(); },        [&] { Script.Pause(); },
      [&] { Script.Resume(); },    [&] { Script.Stop(); },            [&] { Script.GetVariableNames(Names); }};
  // The lambdas carry no names, so a failure is told by its index: 0 is StepInto, 5 is
  // GetVariableNames.
  for (size_t I = 0; I < Calls.size(); ++I) EXPECT_EQ(ErrorOf(Calls[I]), NotActive) << "call " << I;
  // Variable data never raises: outside a run it is the not-found record.
  const TORVVariableData Data = Script.GetVariableData(u"x");
  EXPECT_EQ(Data.VariableType, -1);
  EXPECT_TRUE(Data.Name.empty());
  // A normal run does not make one.
  Script.Execute();
  EXPECT_EQ(ErrorOf([&] { Script.StepInto(); }), NotActive);
}

}  // namespace
}  // namespace orv
