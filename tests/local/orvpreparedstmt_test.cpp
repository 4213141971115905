// Prepared statements of a local database and the statement and routine
// values of scripts: statements run through the manager their kind needs
// or the evaluator, report to the session and the statement log, and give
// the catalog back however they end; dynamic statements frame the errors
// they meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"
#include "exec/orvpreparedstmt.h"
#include "exec/orvquerymgr.h"
#include "sql/orvexprtoken.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvstmtmgrtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// Fixture that records the session's status messages and reads results, table contents, error
// events and registered handles back as plain values, so that a test can compare them in one line.
class PreparedStatements : public test::PreparedStatementTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the listener is attached to the Session it leaves
    // ready.
    test::PreparedStatementTest::SetUp();
    Session->SetOnStatusMessage([this](const TORVString& Msg) { Sent.push_back(StringToUtf8(Msg)); });
  }

  // The rows of the result cursor of one execution, which is freed.
  std::vector<std::string> ExecuteRows(TORVLocalStatementManager& Statement) {
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    // A statement without a result yields this marker row, so a comparison with expected rows
    // fails with readable text instead of dereferencing null.
    if (Cursor == nullptr) return {"no cursor"};
    return Rows(*Cursor);
  }

  // t's rows in key order.
  std::vector<std::string> TableRows() {
    // Opens the table directly rather than through a SELECT, so the check does not depend on the
    // prepared statements under test.
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", true, false));
    return Rows(*Cursor);
  }

  // The log's error events under FunctionCode.
  int ErrorEvents(int32_t FunctionCode) {
    int Count = 0;
    for (const test::TStoredEvent& Event : test::StoredEvents(*Session))
      Count += Event.Category == 2 && Event.FunctionCode == FunctionCode ? 1 : 0;
    return Count;
  }

  // Counts by walking: NextObject moves Handle and Object on through its reference parameters and
  // answers false at the end, so both must start out as zero and null.
  static int Registered(const TORVHandleObjects& Objects) {
    int Count = 0;
    int32_t Handle = 0;
    TORVHandleObject* Object = nullptr;
    while (Objects.NextObject(Handle, Object)) ++Count;
    return Count;
  }

  // Messages in the order they were sent, as UTF-8. Tests clear it right before the execution they
  // measure, since earlier statements may have reported too.
  std::vector<std::string> Sent;
};

TEST_F(PreparedStatements, ANewLiveResultWishRebuildsTheQueryAndKeepsTheClientsParameterValues) {
  InsertRows(*Database, {{1, 1}, {2, 2}, {3, 3}, {4, std::nullopt}});
  TORVLocalStatementManager& Statement = Prepared(u"SELECT a, b FROM t WHERE a > ?");
  ASSERT_EQ(Statement.GetParamValues()->GetCount(), 1);
  Statement.GetParamValues()->GetItems(0)->SetAsInteger(2);

  // With the value 2, a > ? leaves keys 3 and 4; the missing b of row 4 is rendered as NULL.
  EXPECT_EQ(ExecuteRows(Statement), (std::vector<std::string>{"3,3", "4,NULL"}));
  EXPECT_TRUE(Statement.GetLiveResult());

  // The changed wish takes effect at the next Execute. The parameter is deliberately not set
  // again, so equal rows prove that the value 2 outlived the rebuild.
  Statement.SetWantLiveResult(false);
  EXPECT_EQ(ExecuteRows(Statement), (std::vector<std::string>{"3,3", "4,NULL"}));
  EXPECT_FALSE(Statement.GetLiveResult());
  ASSERT_EQ(Statement.GetParamValues()->GetCount(), 1);
  EXPECT_EQ(Statement.GetParamValues()->GetItems(0)->GetAsInteger(), 2);

  // The rebuilt statement takes new values as the first did.
  Statement.GetParamValues()->GetItems(0)->SetAsInteger(3);
  EXPECT_EQ(ExecuteRows(Statement), (std::vector<std::string>{"4,NULL"}));
  // Back to a live result, again without setting the parameter: the value 3 must carry over, which
  // leaves only row 4.
  Statement.SetWantLiveResult(true);
  EXPECT_EQ(ExecuteRows(Statement), (std::vector<std::string>{"4,NULL"}));
  EXPECT_TRUE(Statement.GetLiveResult());
  // Live, static, static with the new value, and live again make four runs; rebuilding the query
  // does not restart the count.
  EXPECT_EQ(Statement.GetExecutionCount(), 4);
}

// Each execution names its result cursor by its own statement's latest
// name, whatever other statements of the session are named and however
// its query was rebuilt, and gives the evaluator back the context it
// found, also when it fails.
TEST_F(PreparedStatements, EachExecutionNamesItsCursorByItsStatementAndGivesTheContextBack) {
  InsertRows(*Database, {{1, 1}, {2, 2}, {3, 3}});
  const test::TStatementTestEvaluator& Evaluating = Execution->Evaluator();
  const TORVEvaluatorContext* const Current = Evaluating.GetContext();
  // Without a context to begin with, the later comparisons with Current would pass on two nulls
  // and prove nothing.
  ASSERT_NE(Current, nullptr);
  TORVLocalStatementManager& Default = Prepared(u"SELECT a, b FROM t WHERE a > ?");
  TORVLocalStatementManager& Named = Prepared(u"SELECT a, b FROM t WHERE a < ?");
  // Key 1 is already in the table, so each run of this statement fails, and it can be repeated
  // after every case.
  TORVLocalStatementManager& Failing = Prepared(u"INSERT INTO t (a, b) VALUES (1, 1)");
  Default.GetParamValues()->GetItems(0)->SetAsInteger(1);
  Named.GetParamValues()->GetItems(0)->SetAsInteger(3);
  struct TCase {
    const char* Step;
    TORVLocalStatementManager* Statement;
    const char16_t* NewName;  // nil: keeps its name
    bool Live;
    const char16_t* CursorName;
    std::vector<std::string> Rows;
  };
  // The steps alternate between the two statements. Default must stay "Query" while Named goes
  // through c1, c2 and c3, and the step that rebuilds Named without renaming it must give c2, the
  // latest name, not c1 or the default.
  const TCase Cases[] = {
      {"default name", &Default, nullptr, true, u"Query", {"2,2", "3,3"}},
      {"named", &Named, u"c1", true, u"c1", {"1,1", "2,2"}},
      {"the other keeps the default", &Default, nullptr, true, u"Query", {"2,2", "3,3"}},
      {"renamed between runs", &Named, u"c2", true, u"c2", {"1,1", "2,2"}},
      {"rebuilt for a static result", &Named, nullptr, false, u"c2", {"1,1", "2,2"}},
      {"static, renamed", &Named, u"c3", false, u"c3", {"1,1", "2,2"}},
      {"the other rebuilt for a static result", &Default, nullptr, false, u"Query", {"2,2", "3,3"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Step);
    TORVLocalStatementManager& Statement = *Case.Statement;
    if (Case.NewName != nullptr) Statement.SetResultCursorName(Case.NewName);
    Statement.SetWantLiveResult(Case.Live);
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(StringToUtf8(Cursor->GetName()), StringToUtf8(Case.CursorName));
    EXPECT_EQ(Statement.GetLiveResult(), Case.Live);
    EXPECT_EQ(Rows(*Cursor), Case.Rows);
    EXPECT_EQ(Evaluating.GetContext(), Current);
    // The failing INSERT runs while the case's cursor is still open, so the context has to survive
    // a failure as well as a success.
    EXPECT_NE(test::ErrorOf([&] { Failing.Execute(); }), "no error");
    EXPECT_EQ(Evaluating.GetContext(), Current) << "after a failed execution";
  }
}

// Seeded random client statement sequences against SQLite: a kept INSERT
// with parameters, INSERTs of literal values prepared afresh, kept point
// and range SELECTs re-executed with new parameters, and duplicate keys
// failing in between. Each failure must fail on both sides and leave the
// session's evaluator as it found it, and every answer must be SQLite's.
TEST_F(PreparedStatements, KeptAndFreshClientStatementsWithFailuresBetweenAnswerAsSQLiteDoes) {
  TORVLocalExprEvaluator& Evaluator = Execution->Evaluator();
  const TORVEvaluatorContext* Outer = Evaluator.GetContext();
  // Three fixed default seeds give three independent rounds; the trace below names the seed in
  // use, so that a failing round can be run again.
  for (const uint32_t Default : {61001u, 61002u, 61003u}) {
    const uint32_t Seed = test::TestSeed(Default);
    SCOPED_TRACE("seed " + std::to_string(Seed) + " (ORV_TEST_SEED repeats it)");
    std::mt19937 Random(Seed);
    // Answers a value from 0 to Count - 1. The unsigned modulo keeps it from being negative.
    auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
    // Empties the table of the previous round, because the SQLite side starts with a new, empty
    // table for each seed.
    Prepared(u"DELETE FROM t").Execute();
    test::TORVSQLiteOracle Oracle;
    Oracle.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, s TEXT)");
    // These three are prepared once per seed and executed again and again with new values, in
    // contrast to the INSERTs prepared afresh inside the loop.
    TORVLocalStatementManager& Insert = Prepared(u"INSERT INTO t (a, b, s) VALUES (?, ?, ?)");
    TORVLocalStatementManager& Point = Prepared(u"SELECT a, b, s FROM t WHERE a = ?");
    TORVLocalStatementManager& Range = Prepared(u"SELECT a, b, s FROM t WHERE a BETWEEN ? AND ?");
    // Joins the three columns with commas, the form in which ExecuteRows and TableRows give a row,
    // so that both sides compare as plain strings.
    auto OracleLines = [&](const std::string& Sql, const std::vector<test::TORVSQLiteParam>& Params) {
      std::vector<std::string> Lines;
      for (const std::vector<std::string>& Row : Oracle.Query(Sql, Params))
        Lines.push_back(Row.at(0) + "," + Row.at(1) + "," + Row.at(2));
      return Lines;
    };
    for (int32_t Step = 0; Step < 120; ++Step) {
      // There are only 40 keys for 120 steps, and about two steps in five insert, so duplicate
      // keys turn up regularly once the table fills.
      const int32_t Key = Pick(40);
      const int32_t B = Pick(7) - 3;
      const std::string Text = "w" + std::to_string(Pick(100));
      const std::string Where = "step " + std::to_string(Step) + " key " + std::to_string(Key);
      // 0 inserts through the kept statement, 1 through fresh text, 2 and 3 look up one key, and 4
      // reads a range.
      const int32_t Kind = Pick(5);
      if (Kind <= 1) {
        // An insert, kept or as fresh text; a key already there fails on
        // both sides and changes nothing.
        bool TheirsFailed = false;
        try {
          Oracle.Query("INSERT INTO t VALUES (?, ?, ?)", {int64_t{Key}, int64_t{B}, Text});
        } catch (const std::runtime_error&) {
          TheirsFailed = true;
        }
        bool OursFailed = false;
        try {
          if (Kind == 0) {
            TORVParamValues& Params = *Insert.GetParamValues();
            Params.GetItems(0)->SetAsInteger(Key);
            Params.GetItems(1)->SetAsInteger(B);
            Params.GetItems(2)->SetAsString(Utf8ToString(Text));
            Insert.Execute();
            // Reached only when the insert went through; a duplicate key raises in Execute and
            // skips this check.
            EXPECT_EQ(Insert.GetAffectedRowCount(), 1) << Where;
          } else {
            // The values are written into the text itself. Text is a "w" followed by digits, so it
            // needs no quoting inside the literal.
            TORVLocalStatementManager& Fresh =
                Prepared(Utf8ToString("INSERT INTO t (a, b, s) VALUES (" + std::to_string(Key) + ", " +
                                      std::to_string(B) + ", '" + Text + "')"));
            TORVStatementManager* Freed = &Fresh;
            try {
              Fresh.Execute();
            } catch (...) {
              // The fresh statement is freed on the failing path too, then the error goes on to
              // the outer handler, which records the failure. Otherwise each duplicate key would
              // leave a statement registered with the database.
              Database->FreeStatementManager(Freed);
              throw;
            }
            Database->FreeStatementManager(Freed);
          }
        } catch (const EORVException&) {
          OursFailed = true;
        }
        // An assertion that ends the test, because once one side holds a row the other lacks,
        // later answers would differ for that reason alone.
        ASSERT_EQ(OursFailed, TheirsFailed) << Where;
        ASSERT_EQ(Evaluator.GetContext(), Outer) << Where;
      } else if (Kind <= 3) {
        Point.GetParamValues()->GetItems(0)->SetAsInteger(Key);
        ASSERT_EQ(ExecuteRows(Point), OracleLines("SELECT a, b, s FROM t WHERE a = ?", {int64_t{Key}})) << Where;
      } else {
        // Last runs from Key - 2 to Key + 9, so some ranges are empty: key 10 with a pick of 0
        // asks for BETWEEN 10 AND 8, which must find nothing on either side.
        const int32_t Last = Key + Pick(12) - 2;
        Range.GetParamValues()->GetItems(0)->SetAsInteger(Key);
        Range.GetParamValues()->GetItems(1)->SetAsInteger(Last);
        // Compared as sets: the order of a range's rows is not asked for.
        std::vector<std::string> Ours = ExecuteRows(Range);
        std::vector<std::string> Theirs =
            OracleLines("SELECT a, b, s FROM t WHERE a BETWEEN ? AND ?", {int64_t{Key}, int64_t{Last}});
        std::sort(Ours.begin(), Ours.end());
        std::sort(Theirs.begin(), Theirs.end());
        ASSERT_EQ(Ours, Theirs) << Where;
      }
      ASSERT_EQ(Evaluator.GetContext(), Outer) << Where;
    }
    // Compares the whole table at the end, which also covers rows that no SELECT of the round
    // happened to ask for.
    std::vector<std::string> Ours = TableRows();
    std::vector<std::string> Theirs = OracleLines("SELECT a, b, s FROM t", {});
    std::sort(Ours.begin(), Ours.end());
    std::sort(Theirs.begin(), Theirs.end());
    EXPECT_EQ(Ours, Theirs);
  }
}

TEST_F(PreparedStatements, EachKindReportsItsOutcomeAndStatusMessages) {
  InsertRows(*Database, {{1, 1}, {2, 2}});
  struct TCase {
    const char16_t* Text;
    int32_t AffectedRows;
    bool Reported;  // query or data change: start and end messages
    bool Planned;
  };
  // The order matters, as the cases share one table: the SELECT finds key 2, the INSERT adds key
  // 5, the UPDATE changes keys 1 and 2 but not 5, and the DELETE removes the row added before.
  const TCase Cases[] = {
      {u"SELECT a FROM t WHERE a > 1", 1, true, true},
      {u"INSERT INTO t (a, b) VALUES (5, 5)", 1, true, true},
      {u"UPDATE t SET b = 7 WHERE a < 3", 2, true, true},
      {u"DELETE FROM t WHERE a = 5", 1, true, true},
      {u"DISCONNECT SERVER SESSION 12", 0, false, false},
      {u"REMOVE SERVER SESSION 12", 0, false, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    TORVLocalStatementManager& Statement = Prepared(Case.Text);
    Statement.SetWantExecutionPlan(true);
    Sent.clear();
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    EXPECT_EQ(Statement.GetAffectedRowCount(), Case.AffectedRows);
    // A plan is wanted for each statement, but the two server session statements leave it empty.
    EXPECT_EQ(Statement.GetExecutionPlan().empty(), !Case.Planned);
    if (!Case.Reported) {
      EXPECT_TRUE(Sent.empty());
      // Even without messages the statement has an elapsed time, and it equals what the session's
      // progress measured.
      EXPECT_EQ(Statement.GetElapsedTime(), Session->GetTotalProgressTime());
      continue;
    }
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[0], "Executing the statement...");
    // Checks the text up to the measured time. For the UPDATE it must begin with "The statement
    // was executed successfully, 2 rows were affected in ".
    EXPECT_EQ(Sent[1].rfind("The statement was executed successfully, " + std::to_string(Case.AffectedRows) +
                                " rows were affected in ",
                            0),
              0u)
        << Sent[1];
  }
}

// The listener is asked at each message, never once for a statement or a
// session: one attached or dropped between executions of statements
// prepared before hears exactly the executions run while it is attached,
// failures included.
TEST_F(PreparedStatements, AStatusListenerAttachedOrDroppedBetweenExecutionsHearsExactlyWhileAttached) {
  InsertRows(*Database, {{1, 1}});
  TORVLocalStatementManager& Insert = Prepared(u"INSERT INTO t (a, b) VALUES (2, 2)");
  TORVLocalStatementManager& Select = Prepared(u"SELECT a FROM t WHERE a > 0");
  TORVLocalStatementManager& Update = Prepared(u"UPDATE t SET b = b + 1 WHERE a = 1");
  const auto Listen = [this](const TORVString& Msg) { Sent.push_back(StringToUtf8(Msg)); };
  struct TStep {
    bool Attached;
    TORVLocalStatementManager* Statement;
    bool Fails;  // a second INSERT of key 2
  };
  // The INSERT of key 2 succeeds in the first step and fails in the fourth and sixth, once with
  // and once without a listener. All three statements run both attached and detached.
  const TStep Steps[] = {
      {false, &Insert, false}, {true, &Select, false},  {false, &Update, false}, {true, &Insert, true},
      {true, &Update, false},  {false, &Insert, true},  {false, &Select, false}, {true, &Select, false},
  };
  for (size_t Index = 0; Index < std::size(Steps); ++Index) {
    const TStep& Step = Steps[Index];
    SCOPED_TRACE(Index);
    // An empty event detaches the listener, including the one SetUp attached. The statements were
    // prepared before, so one that had remembered its listener would be caught here.
    Session->SetOnStatusMessage(Step.Attached ? TORVStatusMessageEvent(Listen) : TORVStatusMessageEvent());
    Sent.clear();
    if (Step.Fails)
      EXPECT_NE(test::ErrorOf([&] { Step.Statement->Execute(); }), "no error");
    else
      std::unique_ptr<TORVCursor>(Step.Statement->Execute());
    if (!Step.Attached) {
      // The streamed message is evaluated only when the check fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(Sent.empty()) << Sent.front();
      continue;
    }
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_EQ(Sent[0], "Executing the statement...");
    const char* Outcome =
        Step.Fails ? "The execution of the statement did not complete" : "The statement was executed successfully";
    EXPECT_EQ(Sent[1].rfind(Outcome, 0), 0u) << Sent[1];
  }
  // The UPDATE ran twice, taking b of row 1 from 1 to 3. Row 2 comes from the one successful
  // INSERT, which names no s and so leaves it NULL.
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1,3,s1", "2,2,NULL"}));
}

TEST_F(PreparedStatements, AFailedExecutionReportsItDidNotCompleteAndIsLogged) {
  InsertRows(*Database, {{1, 1}});
  TORVLocalStatementManager& Statement = Prepared(u"INSERT INTO t (a, b) VALUES (1, 2)");
  // Taken before the run, so that error events already in the log do not count and exactly one new
  // event is asked for.
  const int Before = ErrorEvents(fcExecuteStatement);
  Sent.clear();
  EXPECT_NE(test::ErrorOf([&] { Statement.Execute(); }), "no error");
  ASSERT_EQ(Sent.size(), 2u);
  EXPECT_EQ(Sent[0], "Executing the statement...");
  EXPECT_EQ(Sent[1].rfind("The execution of the statement did not complete", 0), 0u) << Sent[1];
  EXPECT_EQ(ErrorEvents(fcExecuteStatement), Before + 1);
  // b is still 1, not the 2 of the failed INSERT: the existing row was left as it was.
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1,1,s1"}));
}

TEST_F(PreparedStatements, AStatementReachingTheMinimumTimeIsLoggedAndAFasterOneIsNot) {
  std::vector<TRow> Many;
  for (int32_t A = 1; A <= 3000; ++A) Many.push_back({A, 3000 - A});
  InsertRows(*Database, Many);
  TORVEngineManager& Engine = *Session->GetEngineManager();
  Engine.GetSettings().SetStatementLogging(true);
  TORVLoggedStatements& Logged = Engine.GetLoggedStatements();
  // The count is read between BeginRead and EndRead, like the walk over the entries below.
  auto Count = [&] {
    Logged.BeginRead();
    const int32_t Result = Logged.GetCount();
    Logged.EndRead();
    return Result;
  };
  const int32_t Before = Count();

  TORVLocalStatementManager& Slow = Prepared(u"SELECT a, b FROM t ORDER BY b DESC");
  Slow.SetWantLiveResult(false);
  // A minimum of 1000000 ms, more than 16 minutes, is out of reach for this query, so the log must
  // not grow.
  Engine.GetSettings().SetMinStatementExecutionTime(1000000);
  ExecuteRows(Slow);
  EXPECT_EQ(Count(), Before);

  // A static build of 3000 rows mostly takes a millisecond or more; a run
  // the clock measures as 0 ms is below the minimum and must not be
  // logged, so the runs go on until one reaches it.
  Engine.GetSettings().SetMinStatementExecutionTime(1);
  for (int Run = 0; Run < 100; ++Run) {
    Slow.GetQueryManager()->ResetExecutionCount();
    ExecuteRows(Slow);
    // Stopping at the first run that reaches the minimum leaves exactly one logged run, hence
    // Before + 1 below. It also keeps Slow's elapsed time and row count those of the logged run.
    if (Slow.GetElapsedTime() >= 1u) break;
  }
  // Fails here if all 100 runs were measured as 0 ms, before the log is looked at.
  ASSERT_GE(Slow.GetElapsedTime(), 1u);
  ASSERT_EQ(Count(), Before + 1);
  // The read section spans the whole walk, because each Entry is a reference into the log's own
  // list.
  Logged.BeginRead();
  bool Found = false;
  for (int32_t I = 0; I < Logged.GetCount(); ++I) {
    const TORVLoggedStatement& Entry = Logged.GetStatements(I);
    // The log may hold other statements, so entries are picked by their SQL text.
    if (Entry.GetSQL() != u"SELECT a, b FROM t ORDER BY b DESC") continue;
    Found = true;
    EXPECT_EQ(Entry.GetDatabaseName(), u"d");
    EXPECT_EQ(Entry.GetExecutionTime(), Slow.GetElapsedTime());
    EXPECT_EQ(Entry.GetRowsAffected(), Slow.GetAffectedRowCount());
  }
  Logged.EndRead();
  EXPECT_TRUE(Found);
  Logged.Clear(0);
}

// A query that is the session's outermost operation shares the session's
// clock readings: each run's time, live or static, with rows or none, is
// what the session's progress measured. Inside an operation the session
// already runs, the query reads the clock for itself, and the operation's
// own finish reads it again.
TEST_F(PreparedStatements, AQuerysTimeIsTheSessionsExactlyWhenTheQueryIsItsOutermostOperation) {
  std::vector<TRow> Many;
  for (int32_t A = 1; A <= 300; ++A) Many.push_back({A, 300 - A});
  InsertRows(*Database, Many);
  struct TCase {
    const char16_t* Text;
    bool Live;
  };
  const TCase Cases[] = {
      {u"SELECT a, b FROM t WHERE a = ?", true},
      {u"SELECT a, b FROM t WHERE b > ?", true},
      {u"SELECT a, b FROM t WHERE a = ? ORDER BY b DESC", false},
      {u"SELECT COUNT(*) FROM t WHERE a > ?", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    TORVLocalStatementManager& Statement = Prepared(Case.Text);
    Statement.SetWantLiveResult(Case.Live);
    for (int32_t Run = 0; Run < 200; ++Run) {
      // Every third run finds no row.
      Statement.GetParamValues()->GetItems(0)->SetAsInteger(Run % 3 == 0 ? -1 : Run);
      ExecuteRows(Statement);
      // Asked for exactly, not within a tolerance: two separate clock readings would sooner or
      // later differ by a millisecond over 200 runs.
      ASSERT_EQ(Statement.GetElapsedTime(), Session->GetTotalProgressTime()) << "run " << Run;
    }
  }

  constexpr uint32_t PauseMs = 60;
  TORVLocalStatementManager& Point = Prepared(u"SELECT a, b FROM t WHERE a = ?");
  Point.GetParamValues()->GetItems(0)->SetAsInteger(7);
  // Starting progress by hand makes the session's operation the outermost one, so the query that
  // follows runs inside it.
  Session->StartProgress();
  std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
  // Key 7 was inserted with b = 300 - 7 = 293.
  EXPECT_EQ(ExecuteRows(Point), (std::vector<std::string>{"7,293"}));
  // The first pause alone lasts 60 ms, so a query timed from the start of the session's operation
  // would reach at least that.
  EXPECT_LT(Point.GetElapsedTime(), PauseMs) << "timed from the operation's start";
  std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
  Session->EndProgress();
  // Both pauses together take at least 120 ms. Had the operation's time ended with the query, the
  // second pause would be missing from it.
  EXPECT_GE(Session->GetTotalProgressTime(), 2 * PauseMs) << "finished at the query's end";
}

TEST_F(PreparedStatements, ACompileErrorLeavesTheCatalogFreeForAnotherSessionsChange) {
  // Three ways to fail: a table that does not exist, a SELECT without a column list, and a column
  // the table does not have.
  for (const char16_t* Text : {u"SELECT nothing FROM nowhere", u"SELECT FROM", u"INSERT INTO t (z) VALUES (1)"}) {
    SCOPED_TRACE(StringToUtf8(Text));
    EXPECT_NE(test::ErrorOf([&] { Database->PrepareStatement(Text); }), "no error");
  }
  // A failed prepare must not stay registered with either the database or the session.
  EXPECT_EQ(Registered(Database->GetStatementManagers()), 0);
  EXPECT_EQ(Registered(Session->GetStatementManagers()), 0);
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* Same = Manager(*Other, u"same", u"d");
  Same->Open(ltShared);
  // Writing the catalog waits for the read lock of every session that
  // holds it.
  EXPECT_EQ(test::ErrorOf([&] {
              Same->GetCatalogManager()->BeginUpdate();
              // Marking the catalog as changed makes EndUpdate write it, and it is the writing
              // that would wait for a read lock left behind by a failed compile.
              Same->GetCatalog()->SetModified(true);
              Same->GetCatalogManager()->EndUpdate();
            }),
            "no error");
  Same->Close(false);
  FreeSession(Other);
}

TEST_F(PreparedStatements, ClosingTheDatabaseFreesTheStatementsItsClientKept) {
  Prepared(u"SELECT a FROM t");
  Prepared(u"REMOVE SERVER SESSION 12");
  // Each statement is registered twice, with its database and with its session, so both counts are
  // 2 and closing has to clear both.
  EXPECT_EQ(Registered(Database->GetStatementManagers()), 2);
  EXPECT_EQ(Registered(Session->GetStatementManagers()), 2);
  Database->Close(true);
  EXPECT_EQ(Registered(Database->GetStatementManagers()), 0);
  EXPECT_EQ(Registered(Session->GetStatementManagers()), 0);
}

// Dynamic statements of scripts.
TEST_F(PreparedStatements, StatementValuesRunTheirStatementsAndFrameTheirErrors) {
  InsertRows(*Database, {{1, 1}, {2, 2}});
  // The cursor is declared for s before s is prepared. Opened with 2 it fetches x = 2, and the
  // second statement then inserts x + 100 = 102 and x = 2.
  EXPECT_EQ(RunScript("SCRIPT\n"
                      "BEGIN\n"
                      "  DECLARE x INTEGER;\n"
                      "  DECLARE c CURSOR FOR s;\n"
                      "  DECLARE u STATEMENT;\n"
                      "  PREPARE s FROM 'SELECT a FROM t WHERE a = ?';\n"
                      "  OPEN c USING 2;\n"
                      "  FETCH FROM c INTO x;\n"
                      "  PREPARE u FROM 'INSERT INTO t (a, b) VALUES (?, ?)';\n"
                      "  EXECUTE u USING x + 100, x;\n"
                      "END"),
            "no error");
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"1,1,s1", "2,2,s2", "102,2,NULL"}));

  struct TCase {
    const char* Name;
    std::string Script;
    std::string Error;
  };
  // The positions point at the name, not at the keyword: in "  EXECUTE s;" the s is at column 11,
  // and in "  FETCH FROM c INTO x;" the c is at column 14.
  const std::vector<TCase> Cases = {
      {"EXECUTE of a statement never prepared",
       "SCRIPT\nBEGIN\n  DECLARE s STATEMENT;\n  EXECUTE s;\nEND",
       "900 An error occurred with the statement at line 4 and column 11 (An attempt was made to execute the "
       "unprepared statement s)"},
      {"FETCH from a cursor never opened",
       "SCRIPT\nBEGIN\n  DECLARE x INTEGER;\n  DECLARE c CURSOR FOR s;\n  PREPARE s FROM 'SELECT a FROM t';\n"
       "  FETCH FROM c INTO x;\nEND",
       "1000 An error occurred with the cursor c at line 6 and column 14 (An attempt was made to access a closed "
       "cursor)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(RunScript(Case.Script), Case.Error);
  }
}

TEST_F(PreparedStatements, AnErrorInsideADynamicStatementKeepsItsCodeInsideTheFrame) {
  InsertRows(*Database, {{1, 1}});
  const TORVString Duplicate = u"INSERT INTO t (a, b) VALUES (1, 1)";
  // Runs the same INSERT directly first, to learn the code and message of the duplicate key error
  // instead of writing them into the test. The pointer takes ownership of the statement, which is
  // freed before the script runs.
  std::unique_ptr<TORVLocalStatementManager> Direct(&Prepared(Duplicate));
  int32_t InnerCode = 0;
  TORVString InnerMessage;
  try {
    Direct->Execute();
  } catch (const EORVException& E) {
    InnerCode = E.ErrorCode();
    InnerMessage = E.ErrorMsg();
  }
  Direct.reset();
  // 0 would mean that the direct run did not fail. 900 is the code of the frame itself, and with
  // it the check below could not tell a kept inner code from a replaced one.
  ASSERT_NE(InnerCode, 0);
  ASSERT_NE(InnerCode, 900);
  // The expected text has the frame's wording and position around the inner message, but begins
  // with the inner code where an error of the frame's own would have 900.
  EXPECT_EQ(RunScript("SCRIPT\nBEGIN\n  DECLARE s STATEMENT;\n  PREPARE s FROM 'INSERT INTO t (a, b) VALUES (1, 1)';\n"
                      "  EXECUTE s;\nEND"),
            std::to_string(InnerCode) + " An error occurred with the statement at line 5 and column 11 (" +
                StringToUtf8(InnerMessage) + ")");
}

TEST_F(PreparedStatements, ACallOfAProcedureNeverPreparedRaisesTheRoutineError) {
  TORVExprToken Call;
  Call.FTokenType = ttPROCREF;
  Call.FName = u"p";
  Call.FLine = 3;
  Call.FCol = 7;
  TORVRoutineValue Value(Execution.get(), &Execution->Evaluator(), &Call);
  EXPECT_EQ(test::ErrorOf([&] { Value.Execute(&Call); }),
            "901 An error occurred with the p routine at line 3 and column 7 (An attempt was made to execute the "
            "unprepared procedure p)");
}

}  // namespace
}  // namespace orv
