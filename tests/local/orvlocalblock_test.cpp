/*
 * Compiles small SQL functions and procedures into token trees, runs them on the fixture's
 * evaluator and checks the values or errors they leave. Tables of cases cover control flow and
 * exception handling, while two longer tests drive the tree directly. Arguments, results and kept
 * cursors all live in the FValue of tokens in the compiled tree, so a test fills parameter tokens
 * before Run and reads the result tokens after it. Outside the first table, the tests also expect
 * the evaluator's value stack to be empty once a routine has ended, whether it returned, raised or
 * was stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "local/orvlocaleval.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/support/orvrowfakes.h"
#include "sql/orvroutineslots.h"
#include "tests/local/orvlocalroutinetest.h"

namespace orv {
namespace {

using test::ErrorOf;

using ProceduralCases = test::RoutineTest;

// Each routine runs from its text; the function's result (or the error
// leaving it) shows what its blocks, loops and handlers did.
TEST_F(ProceduralCases, FunctionsEndWithTheValueTheirStatementsLeave) {
  // The arithmetic in many rows encodes the path taken. Leaving the outer loop gives 1 * 10 + 3 =
  // 13, so neither loop made another pass. The FINALLY row gives 5 * 10 + 10002 - 10000 = 52, so
  // the clause ran before the outer handler. In the last row the inner handler leaves c = 20, and
  // 20 * 100 + 10010 - 10000 = 2010 shows that ERRORCODE is the outer code again. The RETURN x row
  // stays 4 although FINALLY sets x to 7, because the value is taken before the clause runs.
  const struct {
    const char* Name;
    const char* Sql;
    // Always text: a number, a string, NULL, unassigned for a function that never reached RETURN,
    // or the code and message of the error that left the function.
    const char* Result;
  } Cases[] = {
      {"a declared variable is NULL before its first assignment",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER; RETURN x; END", "NULL"},
      {"a DEFAULT is assigned to every declared name",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x, y INTEGER DEFAULT 4; RETURN x + y; END", "8"},
      {"SET items run in order", "FUNCTION g() RETURNS INTEGER BEGIN DECLARE a, b INTEGER; SET a = 1, b = a + 1; "
                                 "RETURN b; END",
       "2"},
      {"a function that ends without RETURN leaves its result unassigned",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER; SET x = 1; END", "unassigned"},
      {"IF without a true condition and without ELSE does nothing",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 5; IF x > 9 THEN SET x = 1; "
       "ELSEIF x < 0 THEN SET x = 2; END IF; RETURN x; END",
       "5"},
      {"IF takes the first true branch only",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 5; IF x > 1 THEN SET x = 1; "
       "ELSEIF x > 2 THEN SET x = 2; ELSE SET x = 3; END IF; RETURN x; END",
       "1"},
      {"CASE without a matching WHEN and without ELSE does nothing",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 5; CASE x WHEN 1 THEN SET x = 10; "
       "WHEN 2 THEN SET x = 20; END CASE; RETURN x; END",
       "5"},
      {"CASE with an operand runs the matching WHEN",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 2; CASE x WHEN 1 THEN SET x = 10; "
       "WHEN 2 THEN SET x = 20; ELSE SET x = 30; END CASE; RETURN x; END",
       "20"},
      {"an INTEGER condition of 1 is true",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 0; IF 1 THEN SET x = 1; END IF; "
       "RETURN x; END",
       "1"},
      {"an INTEGER condition of 0 is false",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 0; IF 0 THEN SET x = 1; END IF; "
       "RETURN x; END",
       "0"},
      {"a WHILE ends when its condition is false",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < 5 DO SET i = i + 1; "
       "END WHILE; RETURN i; END",
       "5"},
      {"a WHILE whose last pass ends in ITERATE finishes normally",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i, s INTEGER DEFAULT 0; w: WHILE i < 3 DO SET i = i + 1; "
       "ITERATE w; SET s = 100; END WHILE; SET s = s + i; RETURN s; END",
       "3"},
      {"LEAVE ends a LOOP",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 0; l: LOOP SET i = i + 1; "
       "IF i = 4 THEN LEAVE l; END IF; END LOOP; RETURN i; END",
       "4"},
      {"LEAVE of the outer loop from an inner loop ends both",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i, n INTEGER DEFAULT 0; o: LOOP SET i = i + 1; "
       "n2: LOOP SET n = n + 1; IF n = 3 THEN LEAVE o; END IF; END LOOP; SET i = 100; END LOOP; "
       "RETURN i * 10 + n; END",
       "13"},
      {"ITERATE of the outer loop starts its next pass",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i, n INTEGER DEFAULT 0; o: WHILE i < 3 DO SET i = i + 1; "
       "n2: LOOP SET n = n + 1; ITERATE o; END LOOP; SET n = 100; END WHILE; RETURN i * 10 + n; END",
       "33"},
      {"REPEAT ... ITERATE ... UNTIL ends when its condition becomes true",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 0; r: REPEAT SET i = i + 1; "
       "ITERATE r; UNTIL i >= 3 END REPEAT; RETURN i; END",
       "3"},
      {"REPEAT runs its body before the first test",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 7; REPEAT SET i = i + 1; "
       "UNTIL i > 0 END REPEAT; RETURN i; END",
       "8"},
      {"LEAVE naming an enclosing labelled block continues after it",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 0; b: BEGIN SET x = 1; "
       "BEGIN LEAVE b; END; SET x = 2; END; SET x = x + 10; RETURN x; END",
       "11"},
      {"RAISE skips the rest and the EXCEPTION clause sees the code",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE c INTEGER DEFAULT 0; BEGIN "
       "RAISE ERROR CODE 10000 MESSAGE 'x'; SET c = 1; EXCEPTION SET c = c + ERRORCODE(); END; "
       "RETURN c; END",
       "10000"},
      {"ERRORMSG reads the raised message",
       "FUNCTION g() RETURNS VARCHAR(20) BEGIN DECLARE m VARCHAR(20); BEGIN "
       "RAISE ERROR CODE 10050 MESSAGE 'm'; EXCEPTION SET m = CAST(ERRORCODE() AS VARCHAR(10)) || ERRORMSG(); "
       "END; RETURN m; END",
       "10050m"},
      {"a bare RAISE in the clause sends the same exception on",
       "FUNCTION g() RETURNS INTEGER BEGIN BEGIN RAISE ERROR CODE 10001 MESSAGE 'again'; "
       "EXCEPTION RAISE; END; RETURN 1; END",
       "10001 again"},
      {"RAISE with a code below 10000 carries the code",
       "FUNCTION g() RETURNS INTEGER BEGIN RAISE ERROR CODE 77 MESSAGE 'low'; RETURN 1; END", "77 low"},
      {"FINALLY runs when the statements raise, and the exception still leaves",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 0; BEGIN BEGIN "
       "RAISE ERROR CODE 10002 MESSAGE 'f'; FINALLY SET x = 5; END; EXCEPTION "
       "SET x = x * 10 + ERRORCODE() - 10000; END; RETURN x; END",
       "52"},
      {"a RETURN in an IF branch ends the function",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 0; IF x = 0 THEN RETURN 1; END IF; "
       "RETURN 2; END",
       "1"},
      {"a RETURN in a loop body ends the loop and the function",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 0; LOOP SET i = i + 1; "
       "RETURN i * 10; END LOOP; RETURN 99; END",
       "10"},
      {"a RETURN in a nested block runs its FINALLY clause and still ends the function",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 0; BEGIN SET x = 4; RETURN x; "
       "FINALLY SET x = 7; END; RETURN 99; END",
       "4"},
      {"FINALLY runs when the statements end normally",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 1; BEGIN SET x = 2; FINALLY SET x = x + 40; "
       "END; RETURN x; END",
       "42"},
      {"a nested handler followed by ERRORCODE in the outer handler gives the outer error",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE c INTEGER DEFAULT 0; BEGIN "
       "RAISE ERROR CODE 10010 MESSAGE 'outer'; EXCEPTION BEGIN RAISE ERROR CODE 10020 MESSAGE 'inner'; "
       "EXCEPTION SET c = ERRORCODE() - 10000; END; SET c = c * 100 + ERRORCODE() - 10000; END; RETURN c; END",
       "2010"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the trace gives the
    // row's name and the streamed text its routine.
    EXPECT_EQ(Result(Case.Sql), Case.Result) << Case.Sql;
  }
}


// Each call declares fresh values and gets the caller's back when it
// returns, also when a WITH RETURN cursor declared after a variable keeps
// its statement value past the block.
TEST_F(ProceduralCases, RecursiveCallsSeeTheirOwnDeclarationsAndRestoreTheCallers) {
  // RETURN reads x after the recursive call, so the sum depends on x being restored. If the calls
  // shared one x, it would stay 3 after the deepest call and the results would be 300, 600 and 900
  // instead of 300, 500 and 600. The deepest call never assigns y, so it also relies on a fresh
  // DEFAULT of 0.
  TORVExprToken* Function =
      Compile("FUNCTION f(IN n INTEGER) RETURNS INTEGER BEGIN DECLARE x, y INTEGER DEFAULT 0; SET x = n; "
              "IF n < 3 THEN SET y = f(n + 1); END IF; RETURN x * 100 + y; END");
  ASSERT_NE(Function, nullptr);
  // The parameter is two levels down: the routine's parameter list first, then the first item in
  // it.
  TORVExprToken* N = SlotOf(SlotOf(Function, RoutineParamsSlot), FirstItemSlot);
  // The returned value is ignored. The call is made for its effect on the token, whose FValue is
  // dereferenced on the next line.
  Evaluator.GetValue(N);
  N->FValue->SetAsInteger(1);
  EXPECT_EQ(ErrorOf([&] { Run(Function); }), "no error");
  // f(3) = 300, f(2) = 200 + 300, f(1) = 100 + 500: x comes back after
  // each call.
  EXPECT_EQ(SlotOf(SlotOf(Function, RoutineReturnsSlot), FirstItemSlot)->FValue->GetAsInteger(), 600);
  EXPECT_EQ(Evaluator.GetValueStackCount(), 0);

  // The cursor is declared between x and k, so leaving the block has to restore variables on both
  // sides of a declaration whose value is kept. With a shared x the result would be 30, then 60,
  // then 90. The text is a procedure, hence the extra kProcedure argument that the function texts
  // do without.
  TORVExprToken* Procedure = Compile(
      "PROCEDURE p(IN n INTEGER, OUT r INTEGER) BEGIN DECLARE x INTEGER; DECLARE c CURSOR WITH RETURN FOR s; "
      "DECLARE k INTEGER DEFAULT 0; SET x = n; IF n < 3 THEN CALL p(n + 1, k); END IF; SET r = x * 10 + k; END",
      kProcedure);
  ASSERT_NE(Procedure, nullptr);
  TORVExprToken* Params = SlotOf(Procedure, RoutineParamsSlot);
  // Both parameters are prepared, the OUT one too, though only the first is given a value; the
  // second is read after the run.
  for (int32_t I = 0; I < 2; ++I) Evaluator.GetValue(Params->GetArgument(I));
  Params->GetArgument(0)->FValue->SetAsInteger(1);
  EXPECT_EQ(ErrorOf([&] { Run(Procedure); }), "no error");
  // r(3) = 30, r(2) = 20 + 30, r(1) = 10 + 50.
  EXPECT_EQ(Params->GetArgument(1)->FValue->GetAsInteger(), 60);
  TORVExprToken* ResultCursor = SlotOf(Procedure, RoutineResultCursorSlot);
  ASSERT_NE(ResultCursor, nullptr);
  // The block has ended, yet the cursor's source token still holds its statement value, because
  // WITH RETURN keeps it for the caller.
  EXPECT_NE(ResultCursor->FSourceToken->FValue, nullptr);

  // The caller takes the open cursor with the statement value it needs.
  TFakeCursor Cursor(CharacterSetUnicode);
  // A borrowed pointer: the token's FValue still owns the object until the cursor is handed over
  // below.
  auto* Statement = dynamic_cast<TORVStatementValue*>(ResultCursor->FSourceToken->FValue.get());
  ASSERT_NE(Statement, nullptr);
  // Putting in a local fake gives the statement value an open cursor whose address can be
  // recognised after the handover.
  Statement->FResultCursor = &Cursor;
  // With Keep true the result carries both the cursor and the statement value behind it, and the
  // checks below show that the token gives its value up.
  TORVLocalExprEvaluator::TORVReturnedCursor Returned = Evaluator.EvaluateReturnCursor(ResultCursor, true);
  EXPECT_EQ(Returned.Cursor, &Cursor);
  ASSERT_NE(Returned.StatementValue, nullptr);
  // The statement value no longer points at the cursor, so after the handover the cursor is
  // reached through Returned.Cursor alone.
  EXPECT_EQ(Returned.StatementValue->FResultCursor, nullptr);
  EXPECT_EQ(ResultCursor->FSourceToken->FValue, nullptr);
  EXPECT_EQ(Evaluator.GetValueStackCount(), 0);
  // Without Keep, or without an open cursor, nothing is handed over.
  EXPECT_EQ(Evaluator.EvaluateReturnCursor(nullptr, true).Cursor, nullptr);
  // The handover emptied the source token, so the procedure runs again to leave a statement value
  // there. This time no fake cursor is put in.
  EXPECT_EQ(ErrorOf([&] { Run(Procedure); }), "no error");
  // The kept value is not returned, but it is still removed from the token, as the next check
  // shows.
  EXPECT_EQ(Evaluator.EvaluateReturnCursor(ResultCursor, false).StatementValue, nullptr);
  EXPECT_EQ(ResultCursor->FSourceToken->FValue, nullptr);
}

// What leaves a block and what an EXCEPTION clause may catch.
TEST_F(ProceduralCases, OnlyEngineErrorsAreHandledAndDeclarationsAreUndoneOnEveryPath) {
  // The failing values are just past a type's range: 1E308 * 10 exceeds the largest double, about
  // 1.8E308, and 70000 + x is 70001, above the SMALLINT maximum of 32767. The SMALLINT row fails
  // inside an inner block, after other declarations have taken effect, so those have to be undone
  // on the way out.
  const struct {
    const char* Name;
    const char* Sql;
    // Only the start of the expected text. "1011 " fixes the code and leaves the message wording
    // open, and its trailing space keeps a longer code with the same first digits from matching.
    const char* Error;
  } Cases[] = {
      {"a Float out of range is an engine error that an EXCEPTION clause handles",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE d FLOAT; BEGIN SET d = 1E308 * 10; EXCEPTION SET d = 0; END; "
       "RETURN 1; END",
       "no error"},
      {"a Float out of range without a handler is the value error",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE d FLOAT; SET d = 1E308 * 10; RETURN 1; END",
       "1011 "},
      {"a DEFAULT that does not convert fails the declaration of the second name",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER DEFAULT 1; BEGIN "
       "DECLARE a INTEGER; DECLARE b, c SMALLINT DEFAULT 70000 + x; RETURN 1; END; END",
       "1011 "},
      {"an error inside nested blocks leaves through all of them",
       "FUNCTION g() RETURNS INTEGER BEGIN DECLARE x INTEGER; BEGIN DECLARE y INTEGER; BEGIN DECLARE z INTEGER; "
       "RAISE ERROR CODE 10003 MESSAGE 'deep'; END; END; RETURN 1; END",
       "10003 deep"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::string Error;
    // Compiled outside the try, so an exception thrown while compiling is not recorded as the
    // routine's own error.
    TORVExprToken* Routine = Compile(Case.Sql);
    ASSERT_NE(Routine, nullptr);
    try {
      Run(Routine);
      Error = "no error";
    } catch (const EORVException& E) {
      Error = std::to_string(E.ErrorCode()) + " " + StringToUtf8(E.ErrorMsg());
    } catch (const EORVBaseException& E) {
      // No row expects the "floating" prefix, so an exception that arrives here instead of as an
      // EORVException fails its row.
      Error = "floating " + StringToUtf8(E.Message());
    }
    // The actual text is cut to the length of the expected one before comparing, and the full text
    // is printed on a mismatch.
    EXPECT_EQ(Error.substr(0, std::string(Case.Error).size()), Case.Error) << Error;
    // Checked for each row, so a routine left by an exception must unwind its declarations as
    // fully as one that returns; the last row does so through three nested blocks.
    EXPECT_EQ(Evaluator.GetValueStackCount(), 0);
  }
}

// The stop state ends a running loop after its pass; ABORT only sets the
// flag; the notification sees each statement.
TEST_F(ProceduralCases, TheStopStateEndsALoopAfterItsPassAndAbortOnlySetsTheFlag) {
  // The loop has no LEAVE, so it is the stop state set by the callback below that ends it. Pass
  // one makes i 1, pass two makes it 2 and runs ABORT, and pass three is stopped at its SET.
  TORVExprToken* Routine =
      Compile("FUNCTION g() RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 0; LOOP SET i = i + 1; "
              "IF i = 2 THEN ABORT; END IF; END LOOP; RETURN i; END");
  ASSERT_NE(Routine, nullptr);
  int32_t Notified = 0;
  // The callback is called before the statement it is told about takes effect, which is why a stop
  // requested at the third SET leaves i at 2 rather than 3.
  Context.SetOnNotification([&](TORVExprToken* Token, const EORVException*) {
    ++Notified;
    // The pass after the ABORT asks to stop at its SET.
    if (Token->FTokenOperator == toSET && Evaluator.GetContext()->FAborted) {
      // The first two SETs of the loop pass by unaffected, as the abort flag is not set until the
      // end of the second pass.
      Evaluator.GetContext()->FEvaluationState = esStop;
    }
  });
  // Neither ABORT nor the stop state surfaces as an exception; the routine ends in the ordinary
  // way.
  EXPECT_EQ(ErrorOf([&] { Run(Routine); }), "no error");
  EXPECT_TRUE(Aborted);
  // Shows that the callback was reached at all; the exact number of notifications is left open.
  EXPECT_GT(Notified, 0);
  // The third pass stopped before its SET and the loop ended; the block's
  // RETURN still ran.
  EXPECT_EQ(SlotOf(SlotOf(Routine, RoutineReturnsSlot), FirstItemSlot)->FValue->GetAsInteger(), 2);
  EXPECT_EQ(Evaluator.GetValueStackCount(), 0);
}

}  // namespace
}  // namespace orv
