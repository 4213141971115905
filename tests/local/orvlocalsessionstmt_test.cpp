// The privilege, role, server-session, RESET and SET statements and, as a
// script's statements, the transaction statements, LOG EVENT, the cache,
// message and progress statements and USE, compiled from their text and
// run by the session's evaluator against the recording fake; USE opens real
// databases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcatalogexpr.h"
#include "catalog/orvdatabase.h"
#include "core/orvlocktype.h"
#include "local/orvevalcontext.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocalstmttest.h"

namespace orv::test {
namespace {

// The recording evaluator whose CURRENT_SESSIONID answers 50 and
// CURRENT_USER "who", counting how often either was evaluated.
class TCountingEvaluator : public TDDLTestEvaluator {
 public:
  using TDDLTestEvaluator::TDDLTestEvaluator;
  // Both overrides below add to this one count. A test that sets it to zero before a run can tell
  // from 1 that the operand was evaluated once, neither skipped nor evaluated twice.
  int Calls = 0;
  void EvaluateCURSESSIONID(TORVExprToken* Token) override {
    ++Calls;
    Token->FValue->SetAsInteger(50);
  }
  void EvaluateCURUSER(TORVExprToken* Token) override {
    ++Calls;
    Token->FValue->SetAsString(u"who");
  }
};

// Runs each statement with the counting evaluator in place of the evaluator the base fixture set
// up. Tests read the calls from the recording fake, the events from the log and the error as text
// from Run.
class SessionStatementTest : public LocalStatementTest {
 protected:
  void SetUp() override {
    // The base goes first: the evaluator built next takes the session's Recorder, and the
    // assignment to Evaluator has to come after whatever the base put there.
    LocalStatementTest::SetUp();
    auto Counting = std::make_unique<TCountingEvaluator>(Session->Recorder);
    // Taken before the move, which leaves Counting empty.
    Counter = Counting.get();
    Evaluator = std::move(Counting);
  }

  // Counts every error event logged so far under the code, not just those of the last statement,
  // so callers compare the count before a run with the count after it.
  int LoggedErrors(int32_t FunctionCode) { return ErrorEvents(FunctionCode); }
  // A control statement as the one statement of a script.
  static std::string Script(const std::string& Statement) { return "SCRIPT BEGIN " + Statement + "; END"; }

  // Not owned: it points at the object Evaluator holds and is valid only as long as Evaluator is
  // not replaced.
  TCountingEvaluator* Counter = nullptr;
};

// The outer loop is over privileges or roles, the inner one over grantees: two privileges for u1
// and u2 give u1 0, u2 0, u1 1, u2 1. The closing number is the privilege, such as 0 for SELECT, 1
// for INSERT and 10 for EXECUTE. ALL PRIVILEGES is a single call with 11, not one call for each
// privilege.
TEST_F(SessionStatementTest, GrantsAndRevokesGoPrivilegeByPrivilegeThenGranteeByGranteeToTheObjectsManager) {
  struct TGrantCase {
    const char* Sql;
    std::vector<std::string> Calls;
  };
  const TGrantCase Cases[] = {
      {"GRANT SELECT, INSERT ON TABLE t TO u1, u2",
       {"GrantPrivilege u1 t Table 0", "GrantPrivilege u2 t Table 0", "GrantPrivilege u1 t Table 1",
        "GrantPrivilege u2 t Table 1"}},
      {"GRANT ALL PRIVILEGES ON DATABASE db TO r", {"GrantPrivilege r db Database 11"}},
      {"REVOKE DROP, MAINTAIN ON STORE s FROM u1", {"RevokePrivilege u1 s Store 6", "RevokePrivilege u1 s Store 7"}},
      {"GRANT UPDATE ON VIEW v TO u1", {"GrantPrivilege u1 v View 2"}},
      {"REVOKE EXECUTE ON PROCEDURE p FROM u2", {"RevokePrivilege u2 p Procedure 10"}},
      {"GRANT EXECUTE ON FUNCTION f TO u1, r", {"GrantPrivilege u1 f Function 10", "GrantPrivilege r f Function 10"}},
      {"REVOKE ALL PRIVILEGES ON TABLE t FROM u1", {"RevokePrivilege u1 t Table 11"}},
      {"GRANT r1, r2 TO u1, u2", {"GrantRole u1 r1", "GrantRole u2 r1", "GrantRole u1 r2", "GrantRole u2 r2"}},
      {"REVOKE r1 FROM u1", {"RevokeRole u1 r1"}},
  };
  for (const TGrantCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    // The recorder keeps adding to its list, so without this a case would also see the calls of
    // the cases before it.
    Recorder().Calls.clear();
    EXPECT_EQ(Run(Case.Sql), "no error");
    EXPECT_EQ(Recorder().Calls, Case.Calls);
  }
}

// The failing call is recorded before it raises and so ends the expected list. In the first case
// u1 and u2 already have privilege 0 when u1's grant of 1 fails; u2's grant of 1 is never tried,
// and no revoke follows to undo the first two.
TEST_F(SessionStatementTest, TheFirstFailingGrantStopsTheStatementOnceLoggedAndKeepsTheGrantsBeforeIt) {
  struct TFailCase {
    const char* Sql;
    // The full text of the recorded call at which the fake raises its error; the first word is the
    // operation the error names.
    std::string Failing;
    std::vector<std::string> Calls;
    // The function code the error is logged under: 80 and 81 for granting and revoking privileges,
    // 82 and 83 for roles.
    int32_t Code;
  };
  const TFailCase Cases[] = {
      {"GRANT SELECT, INSERT ON TABLE t TO u1, u2", "GrantPrivilege u1 t Table 1",
       {"GrantPrivilege u1 t Table 0", "GrantPrivilege u2 t Table 0", "GrantPrivilege u1 t Table 1"}, 80},
      {"REVOKE SELECT, INSERT ON DATABASE db FROM u1, u2", "RevokePrivilege u2 db Database 0",
       {"RevokePrivilege u1 db Database 0", "RevokePrivilege u2 db Database 0"}, 81},
      {"GRANT r1, r2 TO u1", "GrantRole u1 r1", {"GrantRole u1 r1"}, 82},
      {"REVOKE r1, r2 FROM u1, u2", "RevokeRole u2 r2",
       {"RevokeRole u1 r1", "RevokeRole u2 r1", "RevokeRole u1 r2", "RevokeRole u2 r2"}, 83},
  };
  for (const TFailCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    Recorder().Calls.clear();
    // Assigning the whole list also drops the failure set for the case before.
    Recorder().FailOn = {Case.Failing};
    const int LoggedBefore = LoggedErrors(Case.Code);
    // Cuts the call down to its operation: "GrantRole u1 r1" has its first space at 9, which
    // leaves "GrantRole".
    EXPECT_EQ(Run(Case.Sql), Injected(Case.Failing.substr(0, Case.Failing.find(' '))));
    EXPECT_EQ(Recorder().Calls, Case.Calls);
    // One event for the statement, however many calls went through before the failing one.
    EXPECT_EQ(LoggedErrors(Case.Code) - LoggedBefore, 1);
  }
}

// The word SERVER is optional in RESET SESSION STATISTICS, and both forms reach the same call. SET
// INFORMATION COLLATE TO with no name after it is accepted and passes an empty string.
TEST_F(SessionStatementTest, ResetSetAndServerSessionStatementsPassTheirValueToTheSession) {
  struct TValueCase {
    const char* Sql;
    std::string Call;
  };
  const TValueCase Cases[] = {
      {"RESET JOB j", "ResetJob j"},
      {"RESET SESSION STATISTICS 5", "ResetServerSessionStatistics 5"},
      {"RESET SERVER SESSION STATISTICS 6", "ResetServerSessionStatistics 6"},
      {"DISCONNECT SERVER SESSION 3", "DisconnectServerSession 3"},
      {"REMOVE SERVER SESSION 4", "RemoveServerSession 4"},
      {"SET BACKUPS STORE TO s", "SetBackupsStore s"},
      {"SET FILES STORE TO s", "SetFilesStore s"},
      {"SET UPDATES STORE TO s", "SetUpdatesStore s"},
      {"SET INFORMATION COLLATE TO ANSI", "SetInformationCollation 'ANSI'"},
      {"SET INFORMATION COLLATE TO", "SetInformationCollation ''"},
      {"SET MIGRATOR TO m", "SetMigrator m"},
  };
  for (const TValueCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    Recorder().Calls.clear();
    EXPECT_EQ(Run(Case.Sql), "no error");
    // Comparing with a list of one also proves that the statement made no second call.
    EXPECT_EQ(Recorder().Calls, std::vector<std::string>{Case.Call});
  }
}

// Without ON TABLES the list is empty, and without TIMEOUT the value passed is -1. Table names are
// expressions, so 'a' + 'c' is the one table "ac", not two. The first flag of Commit is True
// unless NO FLUSH is given; WORK changes nothing.
TEST_F(SessionStatementTest, TransactionStatementsReachTheCurrentDatabaseWithTheirDefaults) {
  struct TTransactionCase {
    const char* Statement;
    std::string Call;
  };
  const TTransactionCase Cases[] = {
      {"START TRANSACTION ON TABLES 'a', 'b' TIMEOUT 5", "StartTransaction [a,b] 5"},
      {"START TRANSACTION", "StartTransaction [] -1"},
      {"START TRANSACTION ON TABLES 'a' + 'c' TIMEOUT 6", "StartTransaction [ac] 6"},
      {"COMMIT", "Commit True False"},
      {"COMMIT WORK NO FLUSH", "Commit False False"},
      {"ROLLBACK", "Rollback"},
      {"ROLLBACK WORK", "Rollback"},
  };
  for (const TTransactionCase& Case : Cases) {
    SCOPED_TRACE(Case.Statement);
    Recorder().Calls.clear();
    EXPECT_EQ(Run(Script(Case.Statement)), "no error");
    EXPECT_EQ(Recorder().Calls, std::vector<std::string>{Case.Call});
  }
}

TEST_F(SessionStatementTest, LogEventWritesTheTextUnderItsCategoryAndCode500) {
  struct TLogCase {
    const char* Statement;
    int32_t Category;
    std::string Text;
  };
  const TLogCase Cases[] = {
      {"LOG INFORMATION EVENT 'i'", 0, "i"},
      {"LOG WARNING EVENT 'x'", 1, "x"},
      {"LOG ERROR EVENT 'e' + 'f'", 2, "ef"},
  };
  for (const TLogCase& Case : Cases) {
    SCOPED_TRACE(Case.Statement);
    // The log keeps the events of earlier cases, so the test looks for growth by one and then at
    // the last event.
    const size_t Before = Events(-1).size();
    EXPECT_EQ(Run(Script(Case.Statement)), "no error");
    const std::vector<TStoredEvent> After = Events(-1);
    // An assertion that ends the test, because back() below must not be called on an empty list.
    ASSERT_EQ(After.size(), Before + 1);
    EXPECT_EQ(After.back().Category, Case.Category);
    EXPECT_EQ(After.back().FunctionCode, 500);
    EXPECT_EQ(After.back().ErrorCode, 0);
    EXPECT_EQ(After.back().Description, Case.Text);
  }
}

TEST_F(SessionStatementTest, SetCacheChangesOnlyTheCacheItNames) {
  // The two sizes start out different, so a statement that changed the wrong cache, or both, would
  // show: 3 and 4 become 3 and 20, then 8 and 20.
  Session->SetStatementCacheSize(3);
  Session->SetProcedureCacheSize(4);
  EXPECT_EQ(Run(Script("SET PROCEDURE CACHE TO 20")), "no error");
  EXPECT_EQ(Session->GetProcedureCacheSize(), 20);
  EXPECT_EQ(Session->GetStatementCacheSize(), 3);
  EXPECT_EQ(Run(Script("SET STATEMENT CACHE TO 8")), "no error");
  EXPECT_EQ(Session->GetStatementCacheSize(), 8);
  EXPECT_EQ(Session->GetProcedureCacheSize(), 20);
}

// The value is evaluated whether or not anybody listens, so the count is 1 in all cases. Only a
// progress handler that answers false sets the abort flag; with no handler the work goes on.
TEST_F(SessionStatementTest, MessageAndProgressStatementsCallTheirHandlersAndEvaluateWithoutOne) {
  struct TMessageCase {
    const char* Statement;
    // False leaves all three handlers unset, in which case nothing may be heard.
    bool Handlers;
    bool GoOn;  // what the progress handler answers
    std::vector<std::string> Heard;
    bool Aborted;
  };
  const TMessageCase Cases[] = {
      {"SET LOG MESSAGE TO CURRENT_USER()", true, true, {"log who"}, false},
      {"SET STATUS MESSAGE TO CURRENT_USER()", true, true, {"status who True"}, false},
      {"SET PROGRESS TO CURRENT_SESSIONID()", true, false, {"progress 50 True"}, true},
      {"SET PROGRESS TO CURRENT_SESSIONID()", true, true, {"progress 50 True"}, false},
      {"SET LOG MESSAGE TO CURRENT_USER()", false, true, {}, false},
      {"SET STATUS MESSAGE TO CURRENT_USER()", false, true, {}, false},
      {"SET PROGRESS TO CURRENT_SESSIONID()", false, true, {}, false},
  };
  for (const TMessageCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Statement) + (Case.Handlers ? " with handlers" : " without handlers"));
    std::vector<std::string> Heard;
    Counter->Calls = 0;
    // The flag outlives a run: the third case leaves it true, and the fourth expects false.
    Context.FAborted = false;
    // The context keeps its handlers between cases, and those of the previous case refer to a
    // Heard that no longer exists. They have to go before the next statement runs.
    Context.SetOnLogMessage(nullptr);
    Context.SetOnStatusMessage(nullptr);
    Context.SetOnProgress(nullptr);
    if (Case.Handlers) {
      Context.SetOnLogMessage([&](const TORVString& Text) { Heard.push_back("log " + StringToUtf8(Text)); });
      Context.SetOnStatusMessage([&](const TORVString& Text, bool UserStatus) {
        Heard.push_back("status " + StringToUtf8(Text) + " " + Flag(UserStatus));
      });
      Context.SetOnProgress([&](int32_t Percent, bool& Continue) {
        // Noted before Continue is overwritten, so the "True" in "progress 50 True" is the value
        // the handler was given, not its answer.
        Heard.push_back("progress " + std::to_string(Percent) + " " + Flag(Continue));
        Continue = Case.GoOn;
      });
    }
    EXPECT_EQ(Run(Script(Case.Statement)), "no error");
    EXPECT_EQ(Heard, Case.Heard);
    EXPECT_EQ(Context.FAborted, Case.Aborted);
    EXPECT_EQ(Counter->Calls, 1);
  }
}

// ABORT asks the caller to undo the work (a trigger's row operation); a
// progress handler that lets the work go on does not take that back.
TEST_F(SessionStatementTest, AProgressHandlerThatGoesOnKeepsAnEarlierAbort) {
  struct TAbortCase {
    bool AbortedBefore;
    bool GoOn;
    bool Aborted;
  };
  // The flag ends up true if it was true before or the handler answers false; only the first row,
  // with neither, leaves it false.
  const TAbortCase Cases[] = {
      {false, true, false},
      {false, false, true},
      {true, true, true},
      {true, false, true},
  };
  for (const TAbortCase& Case : Cases) {
    SCOPED_TRACE(std::string("aborted before ") + Flag(Case.AbortedBefore) + ", going on " + Flag(Case.GoOn));
    Context.FAborted = false;
    Context.SetOnProgress([&](int32_t, bool& Continue) { Continue = Case.GoOn; });
    if (Case.AbortedBefore) {
      EXPECT_EQ(Run(Script("ABORT")), "no error");
    }
    // Checks that ABORT's flag outlasts its own script, since the progress statement runs as a
    // second one on the same context.
    EXPECT_EQ(Context.FAborted, Case.AbortedBefore);
    EXPECT_EQ(Run(Script("SET PROGRESS TO 50")), "no error");
    EXPECT_EQ(Context.FAborted, Case.Aborted);
  }
}

// The message statements have no handler of their own: what their
// handler raises passes on, logged by nobody.
TEST_F(SessionStatementTest, AFailingMessageHandlerPassesOnUnlogged) {
  // Raises the same error that Injected("handler") describes, so an equal text shows that it came
  // through unchanged.
  const auto Fail = [] { RaiseError(ORV_UPDATE_ERROR, {u"operation", u"handler", u"injected"}); };
  Context.SetOnLogMessage([&](const TORVString&) { Fail(); });
  Context.SetOnStatusMessage([&](const TORVString&, bool) { Fail(); });
  Context.SetOnProgress([&](int32_t, bool&) { Fail(); });
  for (const char* Statement : {"SET LOG MESSAGE TO 'm'", "SET STATUS MESSAGE TO 's'", "SET PROGRESS TO 5"}) {
    SCOPED_TRACE(Statement);
    const int Before = ErrorEvents();
    EXPECT_EQ(Run(Script(Statement)), Injected("handler"));
    EXPECT_EQ(ErrorEvents(), Before);
  }
}

// A value that does not fit an Integer fails before the statement acts.
TEST_F(SessionStatementTest, AValueThatDoesNotConvertFailsBeforeTheStatementActs) {
  Session->SetStatementCacheSize(3);
  Session->SetProcedureCacheSize(4);
  int Called = 0;
  Context.SetOnProgress([&](int32_t, bool&) { ++Called; });
  // 9999999999 is above 2147483647, the largest 32-bit integer, so the conversion fails before
  // either cache size is set or the progress handler is called.
  for (const char* Statement : {"SET STATEMENT CACHE TO 9999999999", "SET PROCEDURE CACHE TO 9999999999",
                                "SET PROGRESS TO 9999999999"}) {
    SCOPED_TRACE(Statement);
    // Compares only the error code and the space after it, which leaves the wording of the message
    // open.
    EXPECT_EQ(Run(Script(Statement)).substr(0, 5), "1011 ");
  }
  EXPECT_EQ(Session->GetStatementCacheSize(), 3);
  EXPECT_EQ(Session->GetProcedureCacheSize(), 4);
  EXPECT_EQ(Called, 0);
}

// USE goes back to the context's own database before it opens another,
// so that a database an earlier USE opened is closed again; the own
// database's name, in any letter case, opens nothing. The statements are
// compiled first: a compiled USE keeps its database's catalog open, which
// the counts start from.
TEST_F(SessionStatementTest, UseClosesWhatAnEarlierUseOpenedAndOpensNothingForTheOwnDatabase) {
  TORVDatabaseContainer* Second = test::AddDatabase(*Session, u"db2", Utf8ToString(Folder("db2")));
  TORVDatabaseContainer* Third = test::AddDatabase(*Session, u"db3", Utf8ToString(Folder("db3")));
  for (TORVDatabaseContainer* Each : {Second, Third})
    Each->GrantAllPrivileges(Session->GetCurrentUser(), Session->GetCurrentUser());
  TORVLocalDatabaseManager* SecondManager = Session->GetDatabaseManager(Second);
  TORVLocalDatabaseManager* ThirdManager = Session->GetDatabaseManager(Third);
  // Another user of db2, whose open the statements must leave alone.
  SecondManager->Open(ltShared);

  struct TUseCase {
    std::vector<const char*> Statements;
    std::string Current;
    // These are net counts after the last statement. USE db2 followed by USE db3 expects 0 and 1,
    // because the second USE gives back the open of db2 before it takes its own.
    int32_t SecondOpens, ThirdOpens;  // beyond the counts before they ran
  };
  const TUseCase Cases[] = {
      {{"USE DB"}, "db", 0, 0},
      {{"USE db2"}, "db2", 1, 0},
      {{"USE db2", "USE db3"}, "db3", 0, 1},
      {{"USE db3", "USE db2", "USE Db"}, "db", 0, 0},
      {{"USE db3", "USE"}, "db", 0, 0},
  };
  // Each statement in its own copy of the fixture's context, the database
  // it leaves current kept for the next, as a script's statements run.
  const auto Execute = [&](TORVExprToken* Token) {
    return ErrorOf([&] {
      TORVContextScope Scope(*Evaluator, Context);
      Evaluator->Initialize(Token);
      Evaluator->DispatchControl(Token);
      // Carries the database the statement left current over to the fixture's context. Without it
      // the next USE would start from the old one and have no earlier open to close. It is read
      // while Scope still stands, as the evaluator works on the copy only until then.
      Context.FCurrentDatabaseManager = Evaluator->GetContext()->FCurrentDatabaseManager;
    });
  };
  for (const TUseCase& Case : Cases) {
    std::string Trace;
    for (const char* Statement : Case.Statements) Trace += std::string(Statement) + "; ";
    SCOPED_TRACE(Trace);
    std::vector<TORVExprToken*> Statements;
    for (const char* Statement : Case.Statements) Statements.push_back(Compile(Script(Statement)));
    // The probe is compiled along with the statements, ahead of the counts, and run after them.
    // Its handler notes the current database and the extra opens while the last USE is still in
    // effect.
    TORVExprToken* Show = Compile(Script("SET LOG MESSAGE TO CURRENT_DATABASE()"));
    // The starting count of db2 includes the open held through the whole test, so only differences
    // from it are compared.
    const int32_t SecondBefore = SecondManager->GetUseCount();
    const int32_t ThirdBefore = ThirdManager->GetUseCount();
    const int32_t ManagersBefore = Session->GetDatabaseManagerCount();
    std::vector<std::string> Heard;
    Context.SetOnLogMessage([&](const TORVString& Text) {
      // For the case USE db2 this gives "db2 1 0": the current name, then the opens added to db2
      // and to db3.
      Heard.push_back(StringToUtf8(Text) + " " + std::to_string(SecondManager->GetUseCount() - SecondBefore) + " " +
                      std::to_string(ThirdManager->GetUseCount() - ThirdBefore));
    });
    for (TORVExprToken* Statement : Statements) EXPECT_EQ(Execute(Statement), "no error");
    EXPECT_EQ(Execute(Show), "no error");
    EXPECT_EQ(Heard, std::vector<std::string>{Case.Current + " " + std::to_string(Case.SecondOpens) + " " +
                                              std::to_string(Case.ThirdOpens)});
    // What a USE opened goes once the context is back on its own database.
    Context.ResetDatabaseManager();
    EXPECT_EQ(SecondManager->GetUseCount(), SecondBefore);
    EXPECT_EQ(ThirdManager->GetUseCount(), ThirdBefore);
    // Going back must also leave the session with as many database managers as before, not just
    // with the old use counts.
    EXPECT_EQ(Session->GetDatabaseManagerCount(), ManagersBefore);
  }
  // Gives back the shared open taken before the cases; it had to last until here, as every
  // starting count of db2 includes it.
  SecondManager->Close(false);
}

// Outside the server the server-session statements do nothing (the fake
// passes them on to the local session after recording them).
TEST_F(SessionStatementTest, TheLocalSessionsServerSessionStatementsDoNothing) {
  const size_t EventsBefore = Events(-1).size();
  for (const char* Sql : {"DISCONNECT SERVER SESSION 1", "REMOVE SERVER SESSION 2", "RESET SESSION STATISTICS 3"}) {
    SCOPED_TRACE(Sql);
    EXPECT_EQ(Run(Sql), "no error");
  }
  // Compared once after all three statements: besides raising no error, none of them may leave an
  // event in the log.
  EXPECT_EQ(Events(-1).size(), EventsBefore);
}

}  // namespace
}  // namespace orv::test
