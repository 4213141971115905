/*
 * Drives TORVQuery and TORVScript against a real engine, each test once in a local session and
 * once through a server. A test makes its tables with plain SQL, works through the components, and
 * mostly checks the outcome with a separate statement, so that a component is not judged by its
 * own view. Components find their session and database by name, which is why the fixture opens
 * both first. Several tests end by counting the handles still registered in the session manager: a
 * count above zero means that a cursor, statement or script was not released.
 */
#include "server/orvquery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvdbmgr.h"
#include "core/orvhandle.h"
#include "core/orvsessionmgr.h"
#include "core/orvstmtmgr.h"
#include "server/orvcomperror.h"
#include "server/orvdatalink.h"
#include "server/orvscript.h"
#include "server/orvsqltext.h"
#include "tests/server/orvdatasettest.h"

namespace orv {
namespace {

using test::TComponentFree;
using test::TTablePtr;
using TQueryPtr = std::unique_ptr<TORVQuery, TComponentFree>;
using TScriptPtr = std::unique_ptr<TORVScript, TComponentFree>;

// Walks the table with NextObject, which moves Handle and Object on, and counts the steps until it
// returns false. Zero means that nothing of that kind is still registered.
int32_t Registered(const TORVHandleObjects& Table) {
  int32_t Count = 0;
  int32_t Handle = 0;
  TORVHandleObject* Object = nullptr;
  while (Table.NextObject(Handle, Object)) ++Count;
  return Count;
}

// Collects the lines apart and hands them over in one Assign, so the component's text is replaced
// as a whole and not parsed half finished.
void SetLines(TORVStringsList& Lines, std::initializer_list<const char16_t*> Items) {
  TORVStringsList New;
  for (const char16_t* Item : Items) New.Add(Item);
  Lines.Assign(New);
}

// The components over a session named "S" with the database alias "dbS"
// on "Sales", locally or through a server.
class QueryTest : public test::DataSetTest {
 protected:
  // The session has to exist before the database is opened on it, and both before a component
  // looks them up by name.
  void SetUp() override {
    DataSetTest::SetUp();
    Session = MakeSession(u"S");
    Sales = OpenSales(*Session);
  }

  // Built without an owner, so the returned pointer alone frees the query. It comes back closed
  // and unprepared, with its parameters already taken from the text.
  TQueryPtr NewQuery(std::initializer_list<const char16_t*> Lines) const {
    TQueryPtr Query(new TORVQuery(nullptr));
    Query->SetSessionName(u"S");
    Query->SetDatabaseName(u"dbS");
    SetLines(Query->GetSQL(), Lines);
    return Query;
  }
  TScriptPtr NewScript(std::initializer_list<const char16_t*> Lines) const {
    TScriptPtr Script(new TORVScript(nullptr));
    Script->SetSessionName(u"S");
    Script->SetDatabaseName(u"dbS");
    SetLines(Script->GetSQL(), Lines);
    return Script;
  }
  // The rows of an open dataset, fields joined by "," and rows by "|".
  static std::string Rows(TDataSet& DataSet) {
    // Rows (1, one) and (2, two) give "1,one|2,two", and no rows give an empty string. The walk
    // leaves the dataset at its end, so a test that goes on to edit must position it again.
    std::string Result;
    DataSet.First();
    while (!DataSet.GetEOF()) {
      if (!Result.empty()) Result += "|";
      for (int32_t I = 0; I < DataSet.GetFields().GetCount(); ++I)
        Result += (I > 0 ? "," : "") + StringToUtf8(DataSet.GetFields().GetFields(I)->GetAsString());
      DataSet.Next();
    }
    return Result;
  }
  TORVSessionManager& Manager() const { return *Session->GetHandle(); }

  TORVSession* Session = nullptr;
  TORVDatabase* Sales = nullptr;
};

// --------------------------------------------------------- text, params

TEST_P(QueryTest, ParametersFollowTheText) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(20))");
  Sql(*Sales, "INSERT INTO t VALUES (1, 10, 'x:y'), (2, 20, 'z'), (3, 2, 'w')");
  // Each use of :A makes its own parameter, hence two with one name. The marks in the comments and
  // in the quoted ':B' make none and stay in the text as written.
  TQueryPtr Query = NewQuery({u"SELECT a FROM t WHERE a = :A OR b = :A", u"/* :C */ AND s <> ':B' -- :D"});
  ASSERT_EQ(Query->GetParamCount(), 2);
  EXPECT_EQ(StringToUtf8(Query->GetParams().GetItems(0).GetName()), "A");
  EXPECT_EQ(StringToUtf8(Query->GetParams().GetItems(1).GetName()), "A");
  EXPECT_EQ(StringToUtf8(Query->GetText()), "SELECT a FROM t WHERE a = ? OR b = ?\r\n/* :C */ AND s <> ':B' -- :D");
  // Both parameters are called A, so they are set by position; a lookup by name could not tell
  // them apart.
  Query->GetParams().GetItems(0).SetValue(TVariant::FromInteger(2));
  Query->GetParams().GetItems(1).SetValue(TVariant::FromInteger(2));
  Query->Open();
  // AND binds tighter than OR: row 2 matches on a = 2, and row 3 on b = 2 with s other than ':B'.
  EXPECT_EQ(Rows(*Query), "2|3");

  // A kept parameter keeps its value; a new one starts empty.
  SetLines(Query->GetSQL(), {u"SELECT a FROM t WHERE a = :A OR s = :\"my b\""});
  // Assigning new SQL to an open query closes it.
  EXPECT_FALSE(Query->GetActive());
  ASSERT_EQ(Query->GetParamCount(), 2);
  EXPECT_EQ(Query->ParamByName(u"A").GetValue().GetInteger(), 2);
  // A quoted parameter name may hold a space, and the quotes are not part of the name. With A
  // still 2 and this one set to 'x:y', rows 2 and 1 match.
  EXPECT_EQ(StringToUtf8(Query->GetParams().GetItems(1).GetName()), "my b");
  Query->ParamByName(u"my b").SetValue(TVariant::FromString(u"x:y"));
  Query->Open();
  EXPECT_EQ(Rows(*Query), "1|2");

  // Without ParamCheck the list stays, the text still gets its markers.
  Query->SetParamCheck(false);
  SetLines(Query->GetSQL(), {u"SELECT a FROM t WHERE b = :B"});
  // These are still A and "my b" from the previous text, so B is not found although the statement
  // has a marker for it.
  EXPECT_EQ(Query->GetParamCount(), 2);
  EXPECT_EQ(StringToUtf8(Query->GetText()), "SELECT a FROM t WHERE b = ?");
  EXPECT_EQ(ErrorOf([&] { Query->ParamByName(u"B"); }), "Parameter 'B' not found");
}

TEST_P(QueryTest, MasterFeedsTheDetailAndCircularLinksAreRefused) {
  Sql(*Sales, "CREATE TABLE m (id INTEGER NOT NULL, PRIMARY KEY (id))");
  Sql(*Sales, "CREATE TABLE d (mid INTEGER, n INTEGER)");
  Sql(*Sales, "INSERT INTO m VALUES (1), (2), (3)");
  Sql(*Sales, "INSERT INTO d VALUES (1, 10), (1, 11), (2, 20), (3, 30), (3, 31), (3, 32)");
  TTablePtr Master = OpenTable(Sales, u"m");
  TDataSource Source(nullptr);
  Source.SetDataSet(Master.get());
  // The parameter is named after the master's field id, and no value is set for it here, so it is
  // filled from the master's current row.
  TQueryPtr Detail = NewQuery({u"SELECT n FROM d WHERE mid = :id ORDER BY n"});
  Detail->SetDataSource(&Source);
  EXPECT_EQ(Detail->GetDataSource(), &Source);
  Detail->Open();
  EXPECT_EQ(Rows(*Detail), "10|11");
  // Moving the master runs the detail again with the new id: 1 gave 10|11, and 2 gives 20.
  Master->Next();
  EXPECT_EQ(Rows(*Detail), "20");
  Master->Last();
  EXPECT_EQ(Rows(*Detail), "30|31|32");
  std::vector<TField*> MasterFields;
  std::vector<TField*> DetailFields;
  // The link runs through a parameter and not through a pair of fields, so the master's field is
  // listed and the detail side stays empty.
  Detail->GetDetailLinkFields(MasterFields, DetailFields);
  ASSERT_EQ(MasterFields.size(), 1u);
  EXPECT_EQ(MasterFields[0], Master->FieldByName(u"id"));
  EXPECT_TRUE(DetailFields.empty());
  // A bound parameter keeps the application's value.
  Detail->ParamByName(u"id").SetValue(TVariant::FromInteger(2));
  // The master is back on id 1, whose rows are 10 and 11, but the parameter set by hand still
  // holds 2.
  Master->First();
  EXPECT_EQ(Rows(*Detail), "20");

  TDataSource Own(nullptr);
  // Own shows Detail itself, so linking Detail to it would make the query its own master. The
  // refusal must leave the earlier link in place.
  Own.SetDataSet(Detail.get());
  EXPECT_EQ(ErrorOf([&] { Detail->SetDataSource(&Own); }), "Circular datalinks are not allowed");
  EXPECT_EQ(Detail->GetDataSource(), &Source);
  // Own and Source are destroyed before the datasets they show, so the links are taken apart
  // first, starting with the detail's.
  Detail->Close();
  Detail->SetDataSource(nullptr);
  Own.SetDataSet(nullptr);
  Source.SetDataSet(nullptr);
}

// ------------------------------------------------------------- execution

TEST_P(QueryTest, ExecSQLRunsStatementsAndReportsTheRun) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))");
  TQueryPtr Query = NewQuery({u"INSERT INTO t VALUES (:a, 'one')"});
  // The statement type is known from the text alone, before anything is prepared or run.
  EXPECT_EQ(Query->GetStatementType(), stInsert);
  Query->ParamByName(u"a").SetValue(TVariant::FromInteger(1));
  Query->ExecSQL();
  // An INSERT has no rows to show, so the query stays closed. ExecSQL prepared it by itself and
  // therefore also undoes the preparation, leaving no flag that holds the database.
  EXPECT_FALSE(Query->GetActive());
  EXPECT_EQ(Query->GetRowsAffected(), 1);
  EXPECT_FALSE(Query->GetPrepared());
  EXPECT_TRUE(Query->GetDatabaseFlags().Empty());

  SetLines(Query->GetSQL(), {u"SELECT * FROM t"});
  // The plan has to be asked for while the query is closed; once it is open, changing the request
  // raises the error checked below.
  Query->SetRequestPlan(true);
  EXPECT_EQ(Query->GetStatementType(), stSelect);
  // Run on a SELECT, ExecSQL leaves the query open on its rows.
  Query->ExecSQL();
  EXPECT_TRUE(Query->GetActive());
  EXPECT_EQ(Rows(*Query), "1,one");
  ASSERT_NE(Query->GetStatementHandle(), nullptr);
  // The component reports the engine's elapsed time divided by 1000: 1500 there reads as 1.5 here.
  EXPECT_DOUBLE_EQ(Query->GetExecutionTime(), Query->GetStatementHandle()->GetElapsedTime() / 1000.0);
  EXPECT_GT(Query->GetPlan().GetCount(), 0);
  EXPECT_NE(StringToUtf8(Query->GetPlan().GetText()).find("SELECT"), std::string::npos) << StringToUtf8(Query->GetPlan().GetText());
  EXPECT_EQ(ErrorOf([&] { Query->SetRequestPlan(false); }), "Cannot perform this operation on an open dataset");
  Query->Close();

  // A prepared query stays prepared across runs.
  Query->Prepare();
  EXPECT_TRUE(Query->GetPrepared());
  Query->Open();
  Query->Close();
  EXPECT_TRUE(Query->GetPrepared());
  // An explicit Prepare lasts through Open and Close until this call, which also clears the
  // query's hold on the database.
  Query->UnPrepare();
  EXPECT_FALSE(Query->GetPrepared());
  EXPECT_TRUE(Query->GetDatabaseFlags().Empty());

  // Statement types: SCRIPT and CALL have none of their own.
  SetLines(Query->GetSQL(), {u"select 1"});
  // The keyword is recognised in lower case too.
  EXPECT_EQ(Query->GetStatementType(), stSelect);
  SetLines(Query->GetSQL(), {u"SCRIPT BEGIN END"});
  EXPECT_EQ(Query->GetStatementType(), stUnknown);
  SetLines(Query->GetSQL(), {u"CALL p()"});
  EXPECT_EQ(Query->GetStatementType(), stUnknown);

  // With no text, all three ways in fail with the same message, and none of them leaves a database
  // flag behind.
  TQueryPtr Empty = NewQuery({});
  EXPECT_EQ(ErrorOf([&] { Empty->ExecSQL(); }), "No SQL statement specified");
  EXPECT_EQ(ErrorOf([&] { Empty->Open(); }), "No SQL statement specified");
  EXPECT_EQ(ErrorOf([&] { Empty->Prepare(); }), "No SQL statement specified");
  EXPECT_TRUE(Empty->GetDatabaseFlags().Empty());
  EXPECT_EQ(Registered(Manager().GetStatementManagers()), 0);
  EXPECT_EQ(Registered(Manager().GetCursors()), 0);
}

// A failing statement reports the engine's own error, and the table stays.
TEST_P(QueryTest, FailedInsertRaisesTheEngineErrorAndChangesNothing) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER NOT NULL, PRIMARY KEY (a))");
  Sql(*Sales, "INSERT INTO t VALUES (1)");
  // The first statement repeats a key; the second names an unknown column on its second line, so
  // that the reported line and column are tested on more than a one-line text.
  for (const char16_t* Text : {u"INSERT INTO t VALUES (1)", u"INSERT INTO t\r\n  (a, nosuch) VALUES (2, 3)"}) {
    // The engine's own report of the same statement.
    int32_t Code = 0;
    int32_t Line = 0;
    int32_t Column = 0;
    try {
      // Runs the statement on the database handle, without the component, to learn the code, line
      // and column the component must report.
      TORVStatementManager* Statement = Sales->GetHandle()->PrepareStatement(ParseSQLParams(Text, nullptr));
      try {
        // The cursor goes out of scope before the statement manager is freed. If Execute throws,
        // the handler frees the manager and passes the error on to the outer catch, which records
        // it.
        std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      } catch (...) {
        Sales->GetHandle()->FreeStatementManager(Statement);
        throw;
      }
      Sales->GetHandle()->FreeStatementManager(Statement);
      FAIL() << "no error";
    } catch (const EORVException& E) {
      Code = E.ErrorCode();
      Line = E.ErrorLine();
      Column = E.ErrorColumn();
    }
    // Without a real code, two errors that both carried zeros would compare as equal.
    ASSERT_GT(Code, 0);
    TQueryPtr Query = NewQuery({Text});
    try {
      Query->ExecSQL();
      FAIL() << "no error";
    } catch (const EORVError& E) {
      // The engine throws EORVException while the component raises EORVError; code, line and
      // column must survive that change of type.
      EXPECT_EQ(E.ErrorCode(), Code);
      EXPECT_EQ(E.ErrorLine(), Line);
      EXPECT_EQ(E.ErrorColumn(), Column);
    }
    EXPECT_FALSE(Query->GetActive());
    EXPECT_TRUE(Query->GetDatabaseFlags().Empty());
    // The qualified name is needed because the local variable Query hides the fixture's function.
    EXPECT_EQ(test::DataSetTest::Query(*Sales, "SELECT a FROM t"), "1\n");
  }
}

TEST_P(QueryTest, SessionAndDatabaseExecuteCountRowsAndReturnOutputs) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(Sales->Execute(u"INSERT INTO t VALUES (1), (2), (3)"), 3);
  TParams Params;
  Params.CreateParam(ftInteger, u"low", ptInput).SetValue(TVariant::FromInteger(2));
  // Of 1, 2 and 3 the last two pass the filter and become 12 and 13, so two rows are counted.
  EXPECT_EQ(Sales->Execute(u"UPDATE t SET a = a + 10 WHERE a >= :low", &Params), 2);
  EXPECT_EQ(test::DataSetTest::Query(*Sales, "SELECT a FROM t ORDER BY a"), "1\n12\n13\n");

  // An INTO target is an output parameter.
  TParams Into;
  // Created without a direction; running the statement marks it as an output and fills it with 13
  // * 2 = 26.
  Into.CreateParam(ftInteger, u"top", ptUnknown);
  Sales->Execute(u"SELECT MAX(a) * 2 INTO :top FROM t", &Into);
  EXPECT_EQ(Into.ParamByName(u"top").GetParamType(), ptOutput);
  EXPECT_EQ(Into.ParamByName(u"top").GetValue().GetInteger(), 26);

  // The session runs on its configuration database.
  EXPECT_EQ(Session->Execute(u"CREATE USER \"u1\" PASSWORD 'p'"), 0);
  TParams Users;
  // With ftUnknown the value arrives in whatever integer type the engine gives a count, so both
  // widths are accepted below.
  Users.CreateParam(ftUnknown, u"n", ptUnknown);
  Session->Execute(u"SELECT COUNT(*) INTO :n FROM Users WHERE Name = 'u1'", &Users);
  const TVariant& Count = Users.ParamByName(u"n").GetValue();
  ASSERT_TRUE(Count.GetVarType() == varInteger || Count.GetVarType() == varInt64) << Count.GetVarType();
  EXPECT_EQ(Count.GetVarType() == varInteger ? Count.GetInteger() : Count.GetInt64(), 1);
  // The user lives in the configuration and not in Sales, so it is removed explicitly.
  OnConfiguration(*Session, "DROP USER \"u1\"");

  // A query handed in is the one that runs; it stays the caller's.
  TQueryPtr Mine(new TORVQuery(nullptr));
  // Deletes 12 and 13. Mine had no database name, and Execute gave it that of Sales, as the check
  // after next shows.
  EXPECT_EQ(Sales->Execute(u"DELETE FROM t WHERE a > 10", nullptr, Mine.get()), 2);
  EXPECT_EQ(Mine->GetRowsAffected(), 2);
  EXPECT_EQ(StringToUtf8(Mine->GetDatabaseName()), "dbS");

  // Scripts, with their output parameters.
  TParams ScriptParams;
  ScriptParams.CreateParam(ftInteger, u"p", ptInput).SetValue(TVariant::FromInteger(5));
  ScriptParams.CreateParam(ftInteger, u"r", ptOutput);
  Sales->ExecuteScript(u"SCRIPT (IN p INTEGER, OUT r INTEGER) BEGIN SET r = p * 3; END", &ScriptParams);
  EXPECT_EQ(ScriptParams.ParamByName(u"r").GetValue().GetInteger(), 15);
  // Mine still exists at this point, so the zero shows that running through it left no statement
  // registered.
  EXPECT_EQ(Registered(Manager().GetStatementManagers()), 0);
  EXPECT_EQ(Registered(Manager().GetScriptManagers()), 0);
}

TEST_P(QueryTest, ProviderOperations) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER, b INTEGER)");
  TQueryPtr Query = NewQuery({u"SELECT * FROM t ORDER BY a"});
  // The table name and the default order are read from the SQL text; the query has not been
  // opened.
  EXPECT_EQ(StringToUtf8(Query->PSGetTableName()), "t");
  std::unique_ptr<TIndexDef> Order = Query->PSGetDefaultOrder();
  ASSERT_NE(Order, nullptr);
  EXPECT_EQ(StringToUtf8(Order->GetFields()), "a");
  // An empty command text is ignored and does not wipe the statement.
  Query->PSSetCommandText(u"");
  EXPECT_EQ(StringToUtf8(Query->GetSQL().GetText()), "SELECT * FROM t ORDER BY a");
  Query->PSSetCommandText(u"INSERT INTO t VALUES (:a, :b)");
  EXPECT_EQ(Query->PSGetParams()->GetCount(), 2);
  TParams P;
  P.CreateParam(ftInteger, u"a", ptInput).SetValue(TVariant::FromInteger(1));
  P.CreateParam(ftInteger, u"b", ptInput).SetValue(TVariant::FromInteger(2));
  // The values come from a separate list; PSExecute then inserts the row (1, 2).
  Query->PSSetParams(P);
  Query->PSExecute();
  EXPECT_EQ(Query->GetRowsAffected(), 1);

  // PSExecuteStatement leaves the provider flag as it found it.
  TQueryPtr Provider = NewQuery({u"SELECT * FROM t"});
  EXPECT_EQ(Provider->PSExecuteStatement(u"INSERT INTO t VALUES (3, 4)", nullptr), 1);
  EXPECT_FALSE(Provider->GetDatabaseFlags().Contains(dbfProvider));
  // From here until PSEndTransaction the query keeps dbfProvider, so PSExecuteStatement finds the
  // flag set and must leave it set, unlike the call above.
  Provider->PSStartTransaction();
  TParams Q;
  Q.CreateParam(ftInteger, u"v", ptUnknown).SetValue(TVariant::FromInteger(3));
  // Rows 1 and 3 both satisfy a <= 3. The parameter's open direction is settled as input in the
  // caller's own list.
  EXPECT_EQ(Provider->PSExecuteStatement(u"UPDATE t SET b = 0 WHERE a <= :v", &Q), 2);
  EXPECT_EQ(Q.GetItems(0).GetParamType(), ptInput);
  EXPECT_TRUE(Provider->GetDatabaseFlags().Contains(dbfProvider));
  TDataSet* ResultSet = nullptr;
  // The engine counts the rows a query gives.
  EXPECT_EQ(Provider->PSExecuteStatement(u"SELECT a FROM t ORDER BY a", nullptr, &ResultSet), 2);
  ASSERT_NE(ResultSet, nullptr);
  EXPECT_TRUE(ResultSet->GetActive());
  EXPECT_EQ(Rows(*ResultSet), "1|3");
  // The result set belongs to the caller, who releases it with Free before the transaction ends.
  ResultSet->Free();
  // Ending with true keeps the changes: both rows show b = 0 afterwards.
  Provider->PSEndTransaction(true);
  EXPECT_TRUE(Provider->GetDatabaseFlags().Empty());
  EXPECT_EQ(test::DataSetTest::Query(*Sales, "SELECT a, b FROM t ORDER BY a"), "1|0\n3|0\n");
}

// ---------------------------------------------------------------- scripts

TEST_P(QueryTest, ConvertSQLMakesAScriptThatRuns) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER, s VARCHAR(10))");
  TScriptPtr Script = NewScript({u"INSERT INTO t VALUES (1, 'it''s');", u"INSERT INTO t VALUES (2, 'b')"});
  // Each statement becomes one EXECUTE IMMEDIATE line. Its quotes are doubled once more to fit
  // into a literal, so 'it''s' turns into ''it''''s'', and running the script stores it's.
  Script->ConvertSQL(2);
  const TORVStringsList& Lines = Script->GetSQL();
  ASSERT_EQ(Lines.GetCount(), 5);
  EXPECT_EQ(StringToUtf8(Lines.GetStrings(0)), "SCRIPT ()");
  EXPECT_EQ(StringToUtf8(Lines.GetStrings(1)), "BEGIN");
  EXPECT_EQ(StringToUtf8(Lines.GetStrings(2)), "  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (1, ''it''''s'')';");
  EXPECT_EQ(StringToUtf8(Lines.GetStrings(3)), "  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (2, ''b'')';");
  EXPECT_EQ(StringToUtf8(Lines.GetStrings(4)), "END");
  Script->ExecScript();
  EXPECT_FALSE(Script->GetActive());
  EXPECT_EQ(test::DataSetTest::Query(*Sales, "SELECT a, s FROM t ORDER BY a"), "1|it's\n2|b\n");

  // The parameters come from the script itself, prepared for the purpose.
  TScriptPtr Params = NewScript({u"SCRIPT (IN p INTEGER, OUT r VARCHAR(10)) BEGIN SET r = CAST(p AS VARCHAR(10)); END"});
  // The counters show that CopyParams prepares the script exactly once and undoes it again, since
  // the caller had not prepared it.
  int Prepares = 0;
  int UnPrepares = 0;
  Params->SetBeforePrepare([&](TDataSet*) { ++Prepares; });
  Params->SetAfterUnPrepare([&](TDataSet*) { ++UnPrepares; });
  TParams Copy;
  Params->CopyParams(Copy);
  ASSERT_EQ(Copy.GetCount(), 2);
  EXPECT_EQ(StringToUtf8(Copy.GetItems(0).GetName()), "p");
  EXPECT_EQ(Copy.GetItems(0).GetParamType(), ptInput);
  EXPECT_EQ(StringToUtf8(Copy.GetItems(1).GetName()), "r");
  EXPECT_EQ(Copy.GetItems(1).GetParamType(), ptOutput);
  EXPECT_FALSE(Params->GetPrepared());
  EXPECT_EQ(Prepares, 1);
  EXPECT_EQ(UnPrepares, 1);
  // The parameters outlive that temporary preparation, so p can be set by name before the run.
  Params->ParamByName(u"p").SetValue(TVariant::FromInteger(12));
  Params->ExecScript();
  EXPECT_EQ(StringToUtf8(Params->ParamByName(u"r").GetValue().GetString()), "12");

  // Text of blanks alone counts as no script. The calls below fail according to what they need:
  // Pause needs a debug run, while ending one or setting a breakpoint needs a prepared script.
  TScriptPtr Empty = NewScript({u"  "});
  EXPECT_EQ(ErrorOf([&] { Empty->ExecScript(); }), "No SQL script specified");
  EXPECT_EQ(ErrorOf([&] { Empty->StartDebugScript(); }), "No SQL script specified");
  EXPECT_EQ(ErrorOf([&] { Empty->Pause(); }), "Script is not currently being debugged");
  EXPECT_EQ(ErrorOf([&] { Empty->EndDebugScript(); }), "Script has not been prepared");
  EXPECT_EQ(ErrorOf([&] { Empty->SetBreakpoint(1); }), "Script has not been prepared");
}

// Waits (at most 20 s) until Done holds.
bool WaitFor(const std::function<bool()>& Done) {
  // A steady clock keeps the limit right when the system time changes. Done is tested before the
  // first sleep, and a timeout returns false, so the caller's assertion fails instead of the test
  // hanging.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_P(QueryTest, DebugRunStopsStepsAndEnds) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER)");
  Sql(*Sales, "INSERT INTO t VALUES (1), (2)");
  // The numbers in the margin are the source lines that breakpoints and notifications refer to.
  TScriptPtr Script = NewScript({
      u"SCRIPT",                                          // 1
      u"BEGIN",                                           // 2
      u"  DECLARE x INTEGER DEFAULT 0;",                  // 3
      u"  DECLARE c CURSOR WITH RETURN FOR s;",           // 4
      u"  SET x = 1;",                                    // 5
      u"  SET x = 2;",                                    // 6
      u"  PREPARE s FROM 'SELECT a FROM t ORDER BY a';",  // 7
      u"  OPEN c;",                                       // 8
      u"END",                                             // 9
  });
  // Atomic because the handlers may run on another thread while the test polls these counters.
  std::atomic<int32_t> Stops{0};
  std::atomic<int32_t> LastLine{0};
  std::atomic<int32_t> Completions{0};
  Script->SetOnDebugNotification([&](TORVScript*, int32_t Line, const EORVError*) {
    // The line is stored before the count goes up, so a test that sees the new count also reads
    // the line belonging to it.
    LastLine = Line;
    ++Stops;
  });
  Script->SetOnDebugCompletion([&](TDataSet*) { ++Completions; });
  // Breakpoints need a prepared script, so this comes before SetBreakpoint.
  Script->Prepare();
  EXPECT_TRUE(Script->SetBreakpoint(5));
  EXPECT_TRUE(Script->BreakpointSet(5));
  EXPECT_FALSE(Script->BreakpointSet(6));
  Script->StartDebugScript();
  EXPECT_TRUE(Script->GetDebugging());
  ASSERT_TRUE(WaitFor([&] { return Stops == 1; }));
  EXPECT_EQ(LastLine, 5);
  EXPECT_TRUE(Script->GetPaused());
  TORVStringsList Names;
  Script->GetDebugVariableNames(Names);
  EXPECT_GE(Names.IndexOf(u"x"), 0);
  TORVDebugVariable X = Script->GetDebugVariable(u"x");
  EXPECT_EQ(StringToUtf8(X.Name), "x");
  EXPECT_EQ(X.VariableType, vtSimple);
  // This is the line where x is declared, not the one where the run stands.
  EXPECT_EQ(X.Line, 3);
  EXPECT_EQ(StringToUtf8(X.Value), "0");
  EXPECT_FALSE(X.DataType.empty());
  EXPECT_EQ(Script->GetDebugVariable(u"c").VariableType, vtCursor);

  Script->StepOver();
  ASSERT_TRUE(WaitFor([&] { return Stops == 2; }));
  EXPECT_EQ(LastLine, 6);
  EXPECT_EQ(StringToUtf8(Script->GetDebugVariable(u"x").Value), "1");
  // No breakpoint lies ahead, so the script runs to its end and reports completion.
  Script->Resume();
  ASSERT_TRUE(WaitFor([&] { return Completions == 1; }));
  EXPECT_FALSE(Script->GetDebugging());
  EXPECT_FALSE(Script->GetPaused());
  EXPECT_FALSE(Script->GetStopped());
  EXPECT_EQ(ErrorOf([&] { Script->Pause(); }), "Script is not currently being debugged");
  // True means that the run ended by itself. The script is then open on the rows of cursor c,
  // which was declared WITH RETURN.
  EXPECT_TRUE(Script->EndDebugScript());
  EXPECT_TRUE(Script->GetActive());
  EXPECT_EQ(Rows(*Script), "1|2");
  Script->Close();

  // A stopped run gives no result.
  Script->StartDebugScript();
  ASSERT_TRUE(WaitFor([&] { return Stops == 3; }));
  Script->Stop();
  ASSERT_TRUE(WaitFor([&] { return Completions == 2; }));
  EXPECT_TRUE(Script->GetStopped());
  // False reports the broken-off run, and the script stays closed even though it declares a
  // returning cursor.
  EXPECT_FALSE(Script->EndDebugScript());
  EXPECT_FALSE(Script->GetActive());
  // The state follows the run also when nobody listens.
  Script->SetOnDebugNotification({});
  Script->SetOnDebugCompletion({});
  Script->StartDebugScript();
  // With the handlers removed the counters no longer move, so the test polls the script's own
  // state.
  ASSERT_TRUE(WaitFor([&] { return Script->GetPaused(); }));
  Script->Stop();
  ASSERT_TRUE(WaitFor([&] { return !Script->GetDebugging(); }));
  EXPECT_FALSE(Script->EndDebugScript());
  // True shows that the breakpoint was still set after three runs.
  EXPECT_TRUE(Script->RemoveBreakpoint(5));
  Script->UnPrepare();
  EXPECT_TRUE(Script->GetDatabaseFlags().Empty());
  EXPECT_EQ(Registered(Manager().GetScriptManagers()), 0);
}

// ---------------------------------------------------------- application

// An application's whole round: log in, open a database, query with a
// parameter, edit through the dataset, read back with a second query, run a
// script, and close everything, leaving nothing open on either side.
TEST_P(QueryTest, ApplicationUse) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER NOT NULL, s VARCHAR(20), PRIMARY KEY (a))");
  Sql(*Sales, "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  // The fixture's session must be gone, or the server would count two sessions once App logs in.
  Session->Close();
  // A logout goes out without waiting for the server, which frees the
  // session once it served it: only then does the server hold none.
  if (Remote()) {
    ASSERT_TRUE(WaitFor([&] { return Server->Engine().GetSessionCount() == 0; }))
        << Server->Engine().GetSessionCount();
  }

  TORVSession* App = MakeSession(u"App");
  App->Open();
  // Created with App as its owner, so unlike the queries below it is not held in a smart pointer.
  auto* Database = new TORVDatabase(App);
  Database->SetDatabaseName(u"appdb");
  Database->SetDatabase(u"Sales");
  Database->Open();
  if (Remote()) {
    EXPECT_EQ(Server->Engine().GetSessionCount(), 1);
  }

  TQueryPtr Edit(new TORVQuery(nullptr));
  Edit->SetSessionName(u"App");
  Edit->SetDatabaseName(u"appdb");
  // Edits are to go through to the table, so a sensitive result is requested before opening;
  // GetSensitive then confirms that the engine gave one.
  Edit->SetRequestSensitive(true);
  SetLines(Edit->GetSQL(), {u"SELECT a, s FROM t WHERE a >= :low ORDER BY a"});
  Edit->ParamByName(u"low").SetValue(TVariant::FromInteger(2));
  Edit->Open();
  EXPECT_TRUE(Edit->GetSensitive());
  EXPECT_EQ(Rows(*Edit), "2,two|3,three");
  // Rows left the dataset at its end, so it goes back to row 2 for the edit.
  Edit->First();
  Edit->Edit();
  Edit->FieldByName(u"s")->SetAsString(u"TWO");
  Edit->Post();
  Edit->Insert();
  Edit->FieldByName(u"a")->SetAsInteger(4);
  Edit->FieldByName(u"s")->SetAsString(u"four");
  Edit->Post();
  // The keys are now 2, 3 and 4, so Last and Prior lead to 3. The assertion stops the test before
  // Delete could remove another row.
  Edit->Last();
  Edit->Prior();
  ASSERT_EQ(Edit->FieldByName(u"a")->GetAsInteger(), 3);
  Edit->Delete();

  TQueryPtr Read(new TORVQuery(nullptr));
  Read->SetSessionName(u"App");
  Read->SetDatabaseName(u"appdb");
  SetLines(Read->GetSQL(), {u"SELECT a, s FROM t ORDER BY a"});
  Read->Open();
  EXPECT_EQ(Rows(*Read), "1,one|2,TWO|4,four");
  Read->Close();

  // Cached edits reach the table only when applied.
  Edit->BeginCachedUpdates();
  // Row 2 is changed from TWO to Two in the cache, while the second query still reads TWO from the
  // table.
  Edit->First();
  Edit->Edit();
  Edit->FieldByName(u"s")->SetAsString(u"Two");
  Edit->Post();
  Read->Open();
  EXPECT_EQ(Rows(*Read), "1,one|2,TWO|4,four");
  Read->Close();
  // Writes the cached change and also ends the caching mode, as the next line checks.
  Edit->ApplyCachedUpdates();
  EXPECT_FALSE(Edit->GetCachingUpdates());
  Read->Open();
  EXPECT_EQ(Rows(*Read), "1,one|2,Two|4,four");
  Read->Close();

  TScriptPtr Script(new TORVScript(nullptr));
  Script->SetSessionName(u"App");
  Script->SetDatabaseName(u"appdb");
  SetLines(Script->GetSQL(), {u"SCRIPT BEGIN EXECUTE IMMEDIATE 'DELETE FROM t WHERE a = 1'; END"});
  Script->ExecScript();
  Read->Open();
  // Read stays open after this, since the searches below work on its rows.
  EXPECT_EQ(Rows(*Read), "2,Two|4,four");

  // Searches, a refused value and a refused type, as the application sees
  // them: arrays for several fields, the component's errors.
  EXPECT_EQ(Read->Lookup(u"a", {TVariant::FromInteger(4)}, u"s;a"),
            TVariant::FromArray({TVariant::FromString(u"four"), TVariant::FromInteger(4)}));
  // Two fields with a single value are refused, and the message names both numbers.
  EXPECT_EQ(ErrorOf([&] { Read->Locate(u"a;s", {TVariant::FromInteger(4)}, {}); }),
            "Locate needs 2 values, one for each field, and was given 1");
  Edit->First();
  Edit->Edit();
  try {
    // The integer field refuses the text at the assignment, before any Post. The dataset is still
    // in its edit state afterwards, which Cancel ends.
    Edit->FieldByName(u"a")->SetAsString(u"abc");
    ADD_FAILURE() << "no error";
  } catch (const EORVError& E) {
    EXPECT_EQ(E.ErrorCode(), ORV_VALUE_ERROR.Code);
  }
  Edit->Cancel();
  const std::string Refused = ErrorOf([&] { Sql(*Database, "CREATE TABLE d (x DECIMAL(20,10))"); });
  EXPECT_NE(Refused.find("The scale is above the maximum of 4"), std::string::npos) << Refused;

  Edit->Close();
  Read->Close();
  // The manager is taken and its tables are counted while App is still open, after the datasets
  // have closed.
  TORVSessionManager& AppManager = *App->GetHandle();
  EXPECT_EQ(Registered(AppManager.GetCursors()), 0);
  EXPECT_EQ(Registered(AppManager.GetStatementManagers()), 0);
  EXPECT_EQ(Registered(AppManager.GetScriptManagers()), 0);
  // The components go before the database and the session they refer to by name are closed.
  Edit.reset();
  Read.reset();
  Script.reset();
  Database->Close();
  App->Close();
  EXPECT_FALSE(App->GetConnected());
  if (Remote()) {
    EXPECT_TRUE(WaitFor([&] { return Server->Engine().GetSessionCount() == 0; }))
        << Server->Engine().GetSessionCount();
  }
}

// A Decimal keeps at most four decimals: a larger scale wherever a type is
// written is refused with the column check's text, and nothing is made or
// cast at another scale; a scale it can keep stores every decimal.
TEST_P(QueryTest, DecimalScaleAboveFourIsRefusedWhereverATypeIsWritten) {
  // The second value uses all four decimals the column allows, so a loss of any of them would show
  // in the later reads.
  Sql(*Sales, "CREATE TABLE t (a INTEGER, d DECIMAL(20,4))");
  Sql(*Sales, "INSERT INTO t VALUES (1, 1.9), (2, 0.0123)");
  struct TCase {
    const char* Text;
    const char* Refusal;
  };
  // Each case writes the type in a different place or with a different scale: a new column, an
  // added or altered one, a cast, a parameter, a return type and a local variable. The scale 5 is
  // the nearest one above the limit.
  const TCase Cases[] = {
      {"CREATE TABLE d (a DECIMAL(20,10))", "The scale is above the maximum of 4"},
      {"CREATE TABLE d (a DECIMAL(20,5))", "The scale is above the maximum of 4"},
      {"ALTER TABLE t ADD COLUMN c DECIMAL(10,6)", "The scale is above the maximum of 4"},
      {"ALTER TABLE t ALTER d AS DECIMAL(20,8)", "The scale is above the maximum of 4"},
      {"SELECT CAST(d AS DECIMAL(20,8)) FROM t", "The scale is above the maximum of 4"},
      {"CREATE PROCEDURE p (IN x DECIMAL(10,5)) BEGIN END", "The scale is above the maximum of 4"},
      {"CREATE FUNCTION f (IN x INTEGER) RETURNS DECIMAL(10,7) BEGIN RETURN x; END",
       "The scale is above the maximum of 4"},
      {"CREATE PROCEDURE q () BEGIN DECLARE x DECIMAL(12,9); END", "The scale is above the maximum of 4"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    const std::string Error = ErrorOf([&] { Sql(*Sales, Case.Text); });
    // The text is searched for and not compared whole, so the message may say more around it.
    EXPECT_NE(Error.find(Case.Refusal), std::string::npos) << Error;
  }
  TScriptPtr Script = NewScript({u"SCRIPT", u"BEGIN", u"  DECLARE x DECIMAL(20,6);", u"END"});
  const std::string ScriptError = ErrorOf([&] { Script->ExecScript(); });
  EXPECT_NE(ScriptError.find("The scale is above the maximum of 4"), std::string::npos) << ScriptError;
  // Nothing was made or changed.
  EXPECT_EQ(Query(*Sales, "SELECT Name FROM Information.Tables ORDER BY Name"), "t\n");
  // No column c was added, and d still has scale 4 after the refused ALTER statements.
  EXPECT_EQ(Query(*Sales, "SELECT Name, Scale FROM Information.TableColumns WHERE TableName = 't' ORDER BY Name"),
            "a|0\nd|4\n");
  EXPECT_EQ(Query(*Sales, "SELECT d FROM t ORDER BY a"), "1.9\n0.0123\n");
  // A scale within the limit does cut: 0.0123 becomes 0.01, while 1.9 fits and prints without a
  // trailing zero.
  EXPECT_EQ(Query(*Sales, "SELECT CAST(d AS DECIMAL(20,2)) FROM t ORDER BY a"), "1.9\n0.01\n");
}

// An exception stops a run that pauses on exceptions, reported as an
// EORVError with the engine's code and line.
TEST_P(QueryTest, DebugRunPausesOnAnException) {
  Sql(*Sales, "CREATE TABLE t (a INTEGER NOT NULL, PRIMARY KEY (a))");
  TScriptPtr Script = NewScript({
      u"SCRIPT",                                                // 1
      u"BEGIN",                                                 // 2
      u"  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (1)';",       // 3
      u"  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (1)';",       // 4
      u"END",                                                   // 5
  });
  Script->SetPauseOnExceptions(true);
  std::atomic<int32_t> Line{0};
  std::atomic<int32_t> Code{0};
  std::atomic<bool> Started{false};
  Script->SetOnDebugStart([&](TDataSet*) { Started = true; });
  Script->SetOnDebugNotification([&](TORVScript*, int32_t SourceLine, const EORVError* Error) {
    // A notification without an error is an ordinary stop and is ignored here.
    if (Error == nullptr) return;
    Code = Error->ErrorCode();
    Line = SourceLine;
  });
  Script->StartDebugScript();
  // Checked without waiting: the start event has already fired when StartDebugScript returns.
  EXPECT_TRUE(Started);
  ASSERT_TRUE(WaitFor([&] { return Code != 0; }));
  EXPECT_EQ(Line, 4);
  EXPECT_TRUE(Script->GetPaused());
  // A paused run does not end by itself, so it is stopped, and the test waits for its end before
  // undoing the preparation.
  Script->Stop();
  ASSERT_TRUE(WaitFor([&] { return !Script->GetDebugging(); }));
  Script->UnPrepare();
}

// Messages of a running statement, import and export reach the component's
// events, and the session's handlers are free again afterwards.
TEST_P(QueryTest, MessagesReachTheComponentWhileItRuns) {
  // When the session goes through a server, the store's folder is placed under the server's own
  // folder.
  const std::string StorePath = NewFolder(Remote() ? "server/store" : "store");
  OnConfiguration(*Session, "CREATE STORE \"s\" AS LOCAL PATH '" + StorePath + "'");
  Sql(*Sales, "CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  Sql(*Sales, "INSERT INTO t VALUES (1, 'x'), (2, 'y')");
  std::vector<std::string> Status;
  int32_t Progress = 0;
  TQueryPtr Query = NewQuery({u"SELECT * FROM t"});
  Query->SetOnStatusMessage([&](TORVBaseObject* Sender, const TORVString& Message) {
    // The events name the component as their sender, not the session whose manager passes the
    // messages on.
    EXPECT_EQ(Sender, Query.get());
    Status.push_back(StringToUtf8(Message));
  });
  Query->SetOnProgress([&](TORVBaseObject*, int32_t, bool&) { ++Progress; });
  Query->Open();
  EXPECT_FALSE(Status.empty());
  // The manager's handlers are shared by the whole session, so they must be empty once the call
  // returns; a handler left behind would still refer to this query.
  EXPECT_FALSE(Manager().GetOnStatusMessage());
  EXPECT_FALSE(Manager().GetOnProgress());
  Query->Export(u"t.txt", u"s", {}, ffDelimited, feAnsi, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM", u'.',
                u"True", u"False", true, -1);
  EXPECT_FALSE(Manager().GetOnStatusMessage());
  EXPECT_FALSE(Manager().GetOnProgress());
  Query->Close();
  // The same columns as t, so the exported file fits when it is imported.
  Sql(*Sales, "CREATE TABLE u (a INTEGER, b VARCHAR(10))");
  SetLines(Query->GetSQL(), {u"SELECT * FROM u"});
  Query->SetRequestSensitive(true);
  Query->Open();
  Query->Import(u"t.txt", u"s", {}, ffDelimited, feAuto, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM", u'.',
                u"True", u"False", true, -1);
  // The export names feAnsi and the import feAuto; with the same delimiters and formats on both
  // sides, the two rows come back unchanged.
  EXPECT_EQ(Rows(*Query), "1,x|2,y");
  EXPECT_FALSE(Manager().GetOnStatusMessage());
}

// The parameter selects the kind of session: false runs a test locally and true through a server,
// and the lambda adds Local or Remote to the test's name.
INSTANTIATE_TEST_SUITE_P(Sessions, QueryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace orv
