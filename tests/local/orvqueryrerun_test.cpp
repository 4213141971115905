// A SELECT executed again through its prepared statement on unchanged
// tables does no file work of its own: no flush, no delete and no open of
// a file, the files of its static result included. Counted through the
// fault engine's file manager. And what runs again, or walks on, still
// sees another session's writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "eval/orvtablemgr.h"
#include "exec/orvindexcursor.h"
#include "exec/orvquerymgr.h"
#include "exec/orvrowfilter.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "platform/orvplatformfile.h"
#include "storage/orvindexnav.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvplangolden.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvparamstatement.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestaccess.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class QueryRerun : public test::LocalDatabaseTest {
 protected:
  void SetUp() override {
    test::LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    test::CreateDatabase(*Session, u"d", u"d");
    Database = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared));
    Run("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10))");
    Run("CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, w INTEGER)");
    for (int Id = 1; Id <= 40; ++Id) {
      Run("INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 7) + ", 's" +
          std::to_string(Id % 5) + "')");
      Run("INSERT INTO u VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 3) + ")");
    }
  }

  void Run(const std::string& Sql) {
    TORVStatementManager* Statement = Database->PrepareStatement(Utf8ToString(Sql));
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    Cursor.reset();
    Database->FreeStatementManager(Statement);
  }

  // d as a second session, Writer, opens it.
  TORVLocalDatabaseManager* WriterDatabase() {
    TORVLocalSessionManager* Writer = LoggedIn(u"Writer");
    return static_cast<TORVLocalDatabaseManager*>(Writer->OpenDatabase(u"d", ltShared));
  }

  // The rows of an execution, read to the end as a client reads them.
  static int ReadRows(TORVStatementManager& Statement) {
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    int Rows = 0;
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) ++Rows;
    return Rows;
  }

  struct TFileWork {
    int32_t Opens, Flushes, Deletes, Renames;
    bool operator==(const TFileWork&) const = default;
  };
  TFileWork FileWork() {
    test::TFaultPlan& Plan = Engine->Faults();
    return {Plan.GetCount(test::fkOpen), Plan.GetCount(test::fkFlush), Plan.GetCount(test::fkDelete),
            Plan.GetCount(test::fkRename)};
  }

  // A row of t beside its id, as a model holds it.
  struct TRow {
    int V;
    std::string S;
  };
  // The rows SetUp writes into t.
  static std::map<int, TRow> SetUpRows() {
    std::map<int, TRow> Rows;
    for (int Id = 1; Id <= 40; ++Id) Rows[Id] = {Id % 7, "s" + std::to_string(Id % 5)};
    return Rows;
  }
  // The rows SetUp writes into u: its id to w.
  static std::map<int, int> SetUpJoinedRows() {
    std::map<int, int> Rows;
    for (int Id = 1; Id <= 40; ++Id) Rows[Id] = Id * 3;
    return Rows;
  }
  // Other brings back a row of u that is gone from the model U, if the id
  // drawn is one, with its id as w.
  static void BringBackJoinedRow(TORVLocalDatabaseManager& Other, std::map<int, int>& U, std::mt19937& Random) {
    const int Back = static_cast<int>(Random() % 40) + 1;
    if (U.count(Back) != 0) return;
    U[Back] = Back;
    test::StatementText(Other, "INSERT INTO u VALUES (" + std::to_string(Back) + ", " + std::to_string(Back) + ")");
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
};

TEST_F(QueryRerun, ASelectRunAgainThroughItsStatementDoesNoFileWork) {
  // A static result opens its own table, never the session's temporary
  // table of its name, also after another session changed the catalog.
  Run("CREATE TEMPORARY TABLE __Result (x INTEGER)");
  Run("INSERT INTO __Result VALUES (99)");
  test::StatementText(*WriterDatabase(), "CREATE TABLE later (a INTEGER)");
  struct TCase {
    const char* Sql;
    bool Static;
  };
  const TCase Queries[] = {
      {"SELECT id, v, s FROM t WHERE id = 7", false},
      {"SELECT v, COUNT(*) AS n, SUM(id) AS total FROM t GROUP BY v", true},
      {"SELECT DISTINCT s FROM t", true},
      {"SELECT id, v FROM t ORDER BY v", true},
      {"SELECT id, v FROM t ORDER BY v RANGE 1 TO 10", true},
      {"SELECT t.id, u.w FROM t, u WHERE t.id = u.id AND t.v = 3", true},
  };
  for (const auto& [Sql, Static] : Queries) {
    SCOPED_TRACE(Sql);
    TORVStatementManager* Statement = Database->PrepareStatement(Utf8ToString(Sql));
    const TFileWork BeforeFirst = FileWork();
    const int32_t PathChecks = Engine->Faults().GetPathChecks();
    const int Rows = ReadRows(*Statement);
    // The database is open: no run looks for its folder again.
    EXPECT_EQ(Engine->Faults().GetPathChecks(), PathChecks);
    const TFileWork Before = FileWork();
    EXPECT_EQ(ReadRows(*Statement), Rows);
    EXPECT_EQ(ReadRows(*Statement), Rows);
    const TFileWork After = FileWork();
    EXPECT_EQ(After.Opens, Before.Opens);
    EXPECT_EQ(After.Flushes, Before.Flushes);
    EXPECT_EQ(After.Deletes, Before.Deletes);
    EXPECT_EQ(After.Renames, Before.Renames);
    // The counting sees a static result's files made at the first run.
    if (Static) {
      EXPECT_GT(Before.Opens, BeforeFirst.Opens);
    }
    // A change to a source table rebuilds the result in the files it has.
    Run("UPDATE t SET s = s WHERE id = 1");
    const TFileWork BeforeRebuild = FileWork();
    EXPECT_EQ(ReadRows(*Statement), Rows);
    const TFileWork Rebuilt = FileWork();
    EXPECT_EQ(Rebuilt.Opens, BeforeRebuild.Opens);
    EXPECT_EQ(Rebuilt.Flushes, BeforeRebuild.Flushes);
    EXPECT_EQ(Rebuilt.Deletes, BeforeRebuild.Deletes);
    Database->FreeStatementManager(Statement);
  }
  EXPECT_EQ(test::StatementText(*Database, "SELECT x FROM __Result"), "99\n");
}

// A static result kept for the next execution answers only for the same
// parameter values: new values on unchanged tables give their own rows.
TEST_F(QueryRerun, AStaticResultRunAgainWithNewParameterValuesAnswersForThem) {
  struct TCase {
    const char* Sql;
    int Column;  // the column whose value, taken modulo Modulo, is v
    int Modulo;
  };
  const TCase Queries[] = {
      {"SELECT v, COUNT(*) AS n FROM t WHERE v = ? GROUP BY v", 0, 0},
      {"SELECT DISTINCT v FROM t WHERE v = ?", 0, 0},
      {"SELECT id, v FROM t WHERE v = ? ORDER BY id DESC", 1, 0},
      {"SELECT t.id, u.w FROM t, u WHERE t.id = u.id AND t.v = ?", 0, 7},
  };
  for (const auto& [Sql, Column, Modulo] : Queries) {
    SCOPED_TRACE(Sql);
    TORVStatementManager* Statement = Database->PrepareStatement(Utf8ToString(Sql));
    TORVParamValues& Params = *Statement->GetParamValues();
    ASSERT_EQ(Params.GetCount(), 1);
    std::string First;
    for (int32_t V : {3, 4, 3}) {
      Params.GetParams(0)->SetAsInteger(V);
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      const std::string Rows = test::CursorText(*Cursor);
      Cursor.reset();
      ASSERT_FALSE(Rows.empty()) << "v = " << V;
      std::istringstream Lines(Rows);
      for (std::string Line; std::getline(Lines, Line);) {
        std::istringstream Fields(Line);
        std::string Field;
        for (int Index = 0; Index <= Column; ++Index) std::getline(Fields, Field, '|');
        const int32_t Value = std::stoi(Field);
        EXPECT_EQ(Modulo == 0 ? Value : Value % Modulo, V) << "v = " << V << ": " << Line;
      }
      if (V == 3) {
        if (First.empty()) First = Rows;
        EXPECT_EQ(Rows, First);
      }
    }
    Database->FreeStatementManager(Statement);
  }
}

// Kept static joins, in their JOIN and FROM-list spellings, and a ranged
// ORDER BY over a cross join whose padded result outgrows what a temporary
// file keeps in memory: run again after another session changes the joined
// table, and with RANGE ends that shrink, grow past the last build and
// cover every row, each answers as a model of the tables does.
TEST_F(QueryRerun, KeptStaticJoinsAndRangesFollowAnotherSessionsWritesToAJoinedTable) {
  const uint32_t Seed = test::TestSeed(51907);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  std::map<int, int> U = SetUpJoinedRows();
  const std::map<int, TRow> T = SetUpRows();
  const std::string Pad(180, 'p');
  TORVLocalDatabaseManager* Other = WriterDatabase();
  const std::string Joins[] = {
      "SELECT t.id, u.w FROM t INNER JOIN u ON t.id = u.id INNER JOIN t AS t2 ON t2.id = u.id WHERE t.v = 3",
      "SELECT t.id, u.w FROM t, u, t AS t2 WHERE t.id = u.id AND t2.id = u.id AND t.v = 3"};
  const std::string Ranged = "SELECT u.w, u.id, t.id, '" + Pad + "' AS pad FROM t, u ORDER BY u.w, u.id, t.id RANGE 1 TO ?";
  std::vector<TORVStatementManager*> Kept;
  for (const std::string& Sql : Joins) Kept.push_back(Database->PrepareStatement(Utf8ToString(Sql)));
  TORVStatementManager* Range = Database->PrepareStatement(Utf8ToString(Ranged));
  auto JoinExpected = [&] {
    std::string Text;
    for (const auto& [Id, Row] : T)
      if (Row.V == 3 && U.count(Id) != 0) Text += std::to_string(Id) + "|" + std::to_string(U.at(Id)) + "\n";
    return Text;
  };
  auto RangeExpected = [&](int End) {
    std::vector<std::pair<int, int>> Keys(U.begin(), U.end());
    std::sort(Keys.begin(), Keys.end(), [](auto A, auto B) { return std::pair(A.second, A.first) < std::pair(B.second, B.first); });
    std::string Text;
    int Rows = 0;
    for (const auto& [Id, W] : Keys)
      for (const auto& Entry : T) {
        if (++Rows > End) return Text;
        Text += std::to_string(W) + "|" + std::to_string(Id) + "|" + std::to_string(Entry.first) + "|" + Pad + "\n";
      }
    return Text;
  };
  const int Ends[] = {5, 60, 30, 2000, 700};
  for (int Step = 0; Step < 3; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    for (TORVStatementManager* Statement : Kept) {
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      EXPECT_EQ(test::CursorText(*Cursor), JoinExpected());
    }
    for (const int End : {Ends[Step], Ends[Step + 1]}) {
      SCOPED_TRACE("RANGE 1 TO " + std::to_string(End));
      Range->GetParamValues()->GetParams(0)->SetAsInteger(End);
      std::unique_ptr<TORVCursor> Cursor(Range->Execute());
      EXPECT_EQ(test::CursorText(*Cursor), RangeExpected(End));
    }
    // The other session moves a joined row, drops one and brings one back.
    const int Moved = static_cast<int>(Random() % 40) + 1;
    if (U.count(Moved) != 0) {
      U[Moved] = static_cast<int>(Random() % 200);
      test::StatementText(*Other, "UPDATE u SET w = " + std::to_string(U[Moved]) + " WHERE id = " + std::to_string(Moved));
    }
    const int Dropped = static_cast<int>(Random() % 40) + 1;
    if (U.erase(Dropped) != 0) test::StatementText(*Other, "DELETE FROM u WHERE id = " + std::to_string(Dropped));
    BringBackJoinedRow(*Other, U, Random);
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
  Database->FreeStatementManager(Range);
}

// Kept static queries whose tables stand, from their last run, on rows
// this run does not want: an aggregate over an inner join and an outer
// join, run again with a condition that finds rows, then none, then rows
// again, while another session drops and brings back joined rows. Every
// run reads only the rows its own walk stands on (NULL where it finds
// none), as a model of the tables gives them.
TEST_F(QueryRerun, KeptStaticQueriesReadOnlyTheRowsTheirOwnWalkFinds) {
  const uint32_t Seed = test::TestSeed(40213);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  std::map<int, int> U = SetUpJoinedRows();
  const std::map<int, TRow> T = SetUpRows();
  TORVLocalDatabaseManager* Other = WriterDatabase();
  auto Number = [](bool Null, int Value) { return Null ? std::string("NULL") : std::to_string(Value); };
  struct TCase {
    const char* Sql;
    std::function<std::string(int V)> Expected;
  };
  const TCase Cases[] = {
      {"SELECT COUNT(*), MIN(u.w), MAX(t.id) FROM t INNER JOIN u ON t.id = u.id WHERE t.v = ?",
       [&](int V) {
         int Count = 0, MinW = 0, MaxId = 0;
         for (const auto& [Id, Row] : T) {
           if (Row.V != V || U.count(Id) == 0) continue;
           MinW = Count == 0 ? U.at(Id) : std::min(MinW, U.at(Id));
           MaxId = std::max(MaxId, Id);
           ++Count;
         }
         return std::to_string(Count) + "|" + Number(Count == 0, MinW) + "|" + Number(Count == 0, MaxId) + "\n";
       }},
      {"SELECT t.id, u.w FROM t LEFT OUTER JOIN u ON t.id = u.id WHERE t.v = ? ORDER BY t.id",
       [&](int V) {
         std::string Text;
         for (const auto& [Id, Row] : T)
           if (Row.V == V) Text += std::to_string(Id) + "|" + Number(U.count(Id) == 0, U.count(Id) ? U.at(Id) : 0) + "\n";
         return Text;
       }},
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  for (const int V : {3, 99, 5, 99, 3, 6}) {
    SCOPED_TRACE("t.v = " + std::to_string(V));
    for (size_t Index = 0; Index < Kept.size(); ++Index) {
      SCOPED_TRACE(Cases[Index].Sql);
      Kept[Index]->GetParamValues()->GetParams(0)->SetAsInteger(V);
      std::unique_ptr<TORVCursor> Cursor(Kept[Index]->Execute());
      EXPECT_EQ(test::CursorText(*Cursor), Cases[Index].Expected(V));
    }
    // The other session drops a joined row of the wanted ones and brings
    // back one it dropped before.
    const int Dropped = 7 * static_cast<int>(Random() % 5) + V % 7;
    if (Dropped > 0 && U.erase(Dropped) != 0)
      test::StatementText(*Other, "DELETE FROM u WHERE id = " + std::to_string(Dropped));
    BringBackJoinedRow(*Other, U, Random);
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// A live point select counts no rows ahead of its run unless a plan shows
// the count: its rows must be those the planned run gives, for found,
// missing and NULL keys, under a case-blind collation, by a part of a key,
// and after another session's writes between runs.
TEST_F(QueryRerun, APointSelectGivesTheRowsOfItsPlannedRun) {
  Run("CREATE TABLE k (a INTEGER NOT NULL, b INTEGER NOT NULL, n VARCHAR(10) COLLATE ENU_CI UNIQUE, "
      "CONSTRAINT pk PRIMARY KEY (a, b))");
  for (int A = 1; A <= 20; ++A)
    Run("INSERT INTO k VALUES (" + std::to_string(A) + ", " + std::to_string(A % 3) + ", " +
        (A == 20 ? std::string("NULL") : "'Name" + std::to_string(A) + "'") + ")");
  struct TCase {
    const char* Sql;
    const char* Value;  // nullptr for NULL; a number when it starts with a digit
    int Rows;
  };
  const TCase Cases[] = {
      {"SELECT id, v, s FROM t WHERE id = ?", "7", 1},     {"SELECT id, v, s FROM t WHERE id = ?", "41", 0},
      {"SELECT id, v, s FROM t WHERE id = ?", nullptr, 0}, {"SELECT a, b, n FROM k WHERE n = ?", "name5", 1},
      {"SELECT a, b, n FROM k WHERE n = ?", "NAME5", 1},   {"SELECT a, b, n FROM k WHERE n = ?", "Name50", 0},
      {"SELECT a, b, n FROM k WHERE n = ?", nullptr, 0},   {"SELECT a, b, n FROM k WHERE a = ?", "4", 1},
      {"SELECT a, b, n FROM k WHERE a = ?", "99", 0},      {"SELECT a, b, n FROM k WHERE b = ?", "2", 7},
  };
  auto Rows = [](TORVStatementManager& Statement, const char* Value) {
    TORVParamValue& Param = *Statement.GetParamValues()->GetParams(0);
    if (Value == nullptr)
      Param.SetAsNull(true);
    else if (std::isdigit(static_cast<unsigned char>(Value[0])))
      Param.SetAsInteger(std::stoi(Value));
    else
      Param.SetAsString(Utf8ToString(Value));
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    return test::CursorText(*Cursor);
  };
  auto LineCount = [](const std::string& Text) { return static_cast<int>(std::count(Text.begin(), Text.end(), '\n')); };
  for (const auto& [Sql, Value, Expected] : Cases) {
    SCOPED_TRACE(std::string(Sql) + " with " + (Value != nullptr ? Value : "NULL"));
    TORVStatementManager* Plain = Database->PrepareStatement(Utf8ToString(Sql));
    TORVStatementManager* Planned = Database->PrepareStatement(Utf8ToString(Sql));
    Planned->SetWantExecutionPlan(true);
    for (int Pass = 0; Pass < 2; ++Pass) {
      const std::string Text = Rows(*Plain, Value);
      EXPECT_EQ(Text, Rows(*Planned, Value));
      EXPECT_EQ(LineCount(Text), Expected) << Text;
    }
    Database->FreeStatementManager(Planned);
    Database->FreeStatementManager(Plain);
  }
  // Another session's writes between two runs of the same statements.
  TORVStatementManager* Plain = Database->PrepareStatement(u"SELECT id, v, s FROM t WHERE id = ?");
  TORVStatementManager* Planned = Database->PrepareStatement(u"SELECT id, v, s FROM t WHERE id = ?");
  Planned->SetWantExecutionPlan(true);
  EXPECT_EQ(Rows(*Plain, "41"), "");
  EXPECT_EQ(Rows(*Plain, "7"), "7|0|s2\n");
  TORVLocalDatabaseManager* Other = WriterDatabase();
  test::StatementText(*Other, "INSERT INTO t VALUES (41, 6, 's1')");
  test::StatementText(*Other, "DELETE FROM t WHERE id = 7");
  for (TORVStatementManager* Statement : {Plain, Planned}) {
    EXPECT_EQ(Rows(*Statement, "41"), "41|6|s1\n");
    EXPECT_EQ(Rows(*Statement, "7"), "");
  }
  Database->FreeStatementManager(Planned);
  Database->FreeStatementManager(Plain);
}

// Kept statements run again and again with new key values while another
// session inserts, deletes and updates rows between the runs: each run
// gives what a statement prepared afresh gives, and what a model of the
// table holds.
TEST_F(QueryRerun, KeptKeySelectsFollowAnotherSessionsWrites) {
  const uint32_t Seed = test::TestSeed(73108);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  std::map<int, std::string> Model;
  for (int Id = 1; Id <= 40; ++Id)
    Model[Id] = std::to_string(Id) + "|" + std::to_string(Id % 7) + "|s" + std::to_string(Id % 5) + "\n";
  TORVLocalDatabaseManager* Other = WriterDatabase();
  const char* const Texts[] = {"SELECT id, v, s FROM t WHERE id = ?", "SELECT id, v, s FROM t WHERE id IN (?, ?)"};
  TORVStatementManager* Kept[] = {Database->PrepareStatement(Utf8ToString(Texts[0])),
                                  Database->PrepareStatement(Utf8ToString(Texts[1]))};
  auto Answer = [](TORVStatementManager& Statement, int First, int Second) {
    TORVParamValues& Params = *Statement.GetParamValues();
    Params.GetParams(0)->SetAsInteger(First);
    if (Params.GetCount() > 1) Params.GetParams(1)->SetAsInteger(Second);
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    return test::CursorText(*Cursor);
  };
  auto Expected = [&](int First, int Second, bool Both) {
    std::string Text;
    for (const auto& [Id, Row] : Model)
      if (Id == First || (Both && Id == Second)) Text += Row;
    return Text;
  };
  for (int Step = 0; Step < 120; ++Step) {
    const int Id = static_cast<int>(Random() % 50) + 1;
    switch (Random() % 5) {
      case 0: {
        if (Model.count(Id) != 0) break;
        const int V = static_cast<int>(Random() % 100);
        test::StatementText(*Other, "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(V) + ", 'n')");
        Model[Id] = std::to_string(Id) + "|" + std::to_string(V) + "|n\n";
        break;
      }
      case 1:
        test::StatementText(*Other, "DELETE FROM t WHERE id = " + std::to_string(Id));
        Model.erase(Id);
        break;
      case 2: {
        if (Model.count(Id) == 0) break;
        const int V = static_cast<int>(Random() % 100);
        test::StatementText(*Other, "UPDATE t SET v = " + std::to_string(V) + ", s = 'u' WHERE id = " + std::to_string(Id));
        Model[Id] = std::to_string(Id) + "|" + std::to_string(V) + "|u\n";
        break;
      }
      default: {
        const size_t Which = Random() % 2;
        const int Second = static_cast<int>(Random() % 50) + 1;
        SCOPED_TRACE("step " + std::to_string(Step) + ": " + Texts[Which] + " with " + std::to_string(Id) + ", " +
                     std::to_string(Second));
        const std::string Text = Answer(*Kept[Which], Id, Second);
        TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Texts[Which]));
        EXPECT_EQ(Text, Answer(*Fresh, Id, Second));
        Database->FreeStatementManager(Fresh);
        EXPECT_EQ(Text, Expected(Id, Second, Which == 1));
      }
    }
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// A live walk over a range of an index whose rows lie scattered reads
// ahead past the rows it wants; another session's writes to rows it read
// ahead, between two of its steps, must show when it reaches them, in
// both directions.
TEST_F(QueryRerun, AScatteredLiveWalkSeesAnotherSessionsWritesToRowsItReadAhead) {
  const uint32_t Seed = test::TestSeed(73109);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int Rows = 240;
  Run("CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, w INTEGER)");
  Run("CREATE INDEX rk ON r (k)");
  std::map<int, int> Model;
  for (int Id = 1; Id <= Rows; ++Id) {
    const int K = Id * 37 % Rows;
    Run("INSERT INTO r VALUES (" + std::to_string(Id) + ", " + std::to_string(K) + ", 0)");
    if (K >= 60 && K < 120) Model[Id] = 0;
  }
  TORVLocalDatabaseManager* Other = WriterDatabase();
  TORVStatementManager* Statement = Database->PrepareStatement(u"SELECT id, w FROM r WHERE k BETWEEN 60 AND 119");
  std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
  ASSERT_TRUE(Statement->GetLiveResult());
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
  const int32_t IdAt = Columns.GetCursorColumn(0)->GetSourceColumn()->GetPosition();
  const int32_t WAt = Columns.GetCursorColumn(1)->GetSourceColumn()->GetPosition();
  int Written = 0;
  for (const bool Forward : {true, false}) {
    std::map<int, int> Seen;
    for (Forward ? Cursor->First() : Cursor->Last(); !(Forward ? Cursor->GetEOF() : Cursor->GetBOF());
         Forward ? Cursor->Next() : Cursor->Prior()) {
      Cursor->GetCurrentRow(*Row, false);
      const int Id = Row->GetValues()->GetItems(IdAt)->GetAsInteger();
      ASSERT_EQ(Model.count(Id), 1U) << "row " << Id;
      EXPECT_EQ(Row->GetValues()->GetItems(WAt)->GetAsInteger(), Model[Id]) << "row " << Id;
      Seen[Id] = Model[Id];
      if (Random() % 2 == 0) {
        // A row of the range, most often one the walk has yet to reach.
        auto Target = Model.begin();
        std::advance(Target, static_cast<long>(Random() % Model.size()));
        Target->second = ++Written;
        test::StatementText(*Other, "UPDATE r SET w = " + std::to_string(Written) +
                                        " WHERE id = " + std::to_string(Target->first));
      }
    }
    EXPECT_EQ(Seen.size(), Model.size()) << (Forward ? "forward" : "backward");
  }
  EXPECT_GT(Written, 0);
  Cursor.reset();
  Database->FreeStatementManager(Statement);
}

// Kept statements whose few rows lie far apart in their index order, read
// forward to the end and backward from the last row: the walk between two
// rows passes over many entries the WHERE filter leaves out (a narrow key
// range of scattered rows, on a unique and on a non-unique index), and
// each direction gives the rows a model of the table holds, in index order.
TEST_F(QueryRerun, KeptNarrowSelectsWalkTheirRowsBothWays) {
  const uint32_t Seed = test::TestSeed(73110);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  Run("CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, g INTEGER)");
  Run("CREATE INDEX wv ON w (v)");
  constexpr int Rows = 1200;
  std::map<int, std::pair<int, int>> Model;  // id -> (v, g)
  TORVStatementManager* Insert = Database->PrepareStatement(u"INSERT INTO w VALUES (?, ?, ?)");
  for (int Id = 1; Id <= Rows; ++Id) {
    const int V = static_cast<int>(Random() % 400);
    const int G = static_cast<int>(Random() % 50);
    TORVParamValues& Params = *Insert->GetParamValues();
    Params.GetParams(0)->SetAsInteger(Id);
    Params.GetParams(1)->SetAsInteger(V);
    Params.GetParams(2)->SetAsInteger(G);
    std::unique_ptr<TORVCursor>(Insert->Execute());
    Model[Id] = {V, G};
  }
  Database->FreeStatementManager(Insert);
  struct TShape {
    const char* Sql;
    bool ByV;  // the rows in v order (ties by id), else in id order
  };
  const TShape Shapes[] = {{"SELECT id FROM w WHERE id IN (?, ?, ?) AND g <> ?", false},
                           {"SELECT id FROM w WHERE v IN (?, ?, ?) AND g <> ? ORDER BY v", true},
                           {"SELECT id FROM w WHERE id = ? OR id = ? OR id = ? OR g = ?", false}};
  auto Walk = [](TORVCursor& Cursor, bool Forward) {
    std::string Text;
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    int Guard = 0;
    for (Forward ? Cursor.First() : Cursor.Last(); !(Forward ? Cursor.GetEOF() : Cursor.GetBOF()) && Guard < Rows;
         Forward ? Cursor.Next() : Cursor.Prior(), ++Guard) {
      Cursor.GetCurrentRow(*Row, false);
      const int Id = Row->GetValues()
                         ->GetItems(Cursor.GetCursorColumns()->GetCursorColumn(0)->GetSourceColumn()->GetPosition())
                         ->GetAsInteger();
      Text = Forward ? Text + std::to_string(Id) + " " : std::to_string(Id) + " " + Text;
    }
    return Text;
  };
  for (const TShape& Shape : Shapes) {
    TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Shape.Sql));
    for (int Run = 0; Run < 12; ++Run) {
      int Keys[3];
      for (int& Key : Keys) Key = static_cast<int>(Random() % (Shape.ByV ? 420 : Rows + 20)) + 1;
      const int G = static_cast<int>(Random() % 60);
      TORVParamValues& Params = *Kept->GetParamValues();
      for (int Index = 0; Index < 3; ++Index) Params.GetParams(Index)->SetAsInteger(Keys[Index]);
      Params.GetParams(3)->SetAsInteger(G);
      std::vector<std::pair<int, int>> Expected;  // (order key, id)
      const bool Or = std::string(Shape.Sql).find(" OR g") != std::string::npos;
      for (const auto& [Id, Row] : Model) {
        const int Key = Shape.ByV ? Row.first : Id;
        const bool Listed = Key == Keys[0] || Key == Keys[1] || Key == Keys[2];
        if (Or ? (Listed || Row.second == G) : (Listed && Row.second != G))
          Expected.emplace_back(Shape.ByV ? Row.first : Id, Id);
      }
      std::sort(Expected.begin(), Expected.end());
      std::string Text;
      for (const auto& Entry : Expected) Text += std::to_string(Entry.second) + " ";
      SCOPED_TRACE(std::string(Shape.Sql) + " with " + std::to_string(Keys[0]) + ", " + std::to_string(Keys[1]) +
                   ", " + std::to_string(Keys[2]) + ", " + std::to_string(G));
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      if (Shape.ByV) {
        // Ties on v come in the index's order: compare as sets of ids per
        // v, and the v sequence itself in order.
        std::string Forward = Walk(*Cursor, true);
        std::string Backward = Walk(*Cursor, false);
        EXPECT_EQ(Forward, Backward);
        std::vector<int> Got;
        std::istringstream In(Forward);
        for (int Id = 0; In >> Id;) Got.push_back(Id);
        std::vector<std::pair<int, int>> GotKeys;
        for (int Id : Got) GotKeys.emplace_back(Model[Id].first, Id);
        EXPECT_TRUE(std::is_sorted(GotKeys.begin(), GotKeys.end(),
                                   [](const auto& A, const auto& B) { return A.first < B.first; }));
        std::sort(GotKeys.begin(), GotKeys.end());
        EXPECT_EQ(GotKeys, Expected);
      } else {
        EXPECT_EQ(Walk(*Cursor, true), Text);
        EXPECT_EQ(Walk(*Cursor, false), Text);
      }
      EXPECT_EQ(Cursor->GetRowCount(), static_cast<int32_t>(Expected.size()));
    }
    Database->FreeStatementManager(Kept);
  }
}

// A select whose rows share one primary key value ends its forward walk on
// that row without looking at the entries after it. Kept statements of that
// shape on a one-column and a two-column primary key (and, beside them, a
// prefix of the two-column key and a key range, which walk on) are read
// forward to the end, back from there and forward again, while another
// session writes rows with the neighbouring keys between the steps; every
// walk gives the rows of a model of the table at that moment.
TEST_F(QueryRerun, SelectsOnOnePrimaryKeyValueStepPastTheirRowAndBack) {
  const uint32_t Seed = test::TestSeed(73111);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  Run("CREATE TABLE p (a INTEGER NOT NULL, b VARCHAR(4) NOT NULL, v INTEGER, PRIMARY KEY (a, b))");
  constexpr int Keys = 30;
  const char* const Names[] = {"x", "X", "y", "xa"};
  std::map<std::pair<int, std::string>, int> Model;  // (a, b) -> v
  auto Write = [&](TORVDatabaseManager& Where) {
    const int A = static_cast<int>(Random() % Keys);
    const std::string B = Names[Random() % std::size(Names)];
    const std::string Where_ = "a = " + std::to_string(A) + " AND b = '" + B + "'";
    if (Model.count({A, B}) != 0 && Random() % 2 == 0) {
      test::StatementText(Where, "DELETE FROM p WHERE " + Where_);
      Model.erase({A, B});
    } else if (Model.count({A, B}) != 0) {
      const int V = static_cast<int>(Random() % 100);
      test::StatementText(Where, "UPDATE p SET v = " + std::to_string(V) + " WHERE " + Where_);
      Model[{A, B}] = V;
    } else {
      const int V = static_cast<int>(Random() % 100);
      test::StatementText(Where, "INSERT INTO p VALUES (" + std::to_string(A) + ", '" + B + "', " +
                                     std::to_string(V) + ")");
      Model[{A, B}] = V;
    }
  };
  for (int Row = 0; Row < 60; ++Row) Write(*Database);
  struct TShape {
    const char* Sql;
    bool Pair;   // both key columns bound, else a alone
    bool Range;  // a BETWEEN ? AND ? + 1
  };
  const TShape Shapes[] = {{"SELECT a, b, v FROM p WHERE a = ? AND b = ?", true, false},
                           {"SELECT a, b, v FROM p WHERE a = ?", false, false},
                           {"SELECT a, b, v FROM p WHERE a BETWEEN ? AND ? + 1", false, true},
                           {"SELECT id, v, s FROM t WHERE id = ?", false, false}};
  // t's rows: id -> "id|v|s".
  std::map<int, std::string> Table;
  for (int Id = 1; Id <= 40; ++Id)
    Table[Id] = std::to_string(Id) + "|" + std::to_string(Id % 7) + "|s" + std::to_string(Id % 5);
  auto Expected = [&](const TShape& Shape, int A, const std::string& B) {
    std::vector<std::string> Rows;
    if (std::string(Shape.Sql).find("FROM t") != std::string::npos) {
      if (Table.count(A) != 0) Rows.push_back(Table[A]);
      return Rows;
    }
    for (const auto& [Key, V] : Model)
      if (Shape.Range ? Key.first >= A && Key.first <= A + 1 : Key.first == A && (!Shape.Pair || Key.second == B))
        Rows.push_back(std::to_string(Key.first) + "|" + Key.second + "|" + std::to_string(V));
    return Rows;
  };
  auto Current = [](TORVCursor& Cursor, TORVCursorRow& Row) {
    Cursor.GetCurrentRow(Row, false);
    std::string Text;
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
      Text += (Index > 0 ? "|" : "") +
              StringToUtf8(
                  Row.GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition())
                      ->GetAsString());
    return Text;
  };
  for (const TShape& Shape : Shapes) {
    TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Shape.Sql));
    for (int Run = 0; Run < 25; ++Run) {
      const bool OnT = std::string(Shape.Sql).find("FROM t") != std::string::npos;
      const int A = static_cast<int>(Random() % (OnT ? 44 : Keys + 2));
      const std::string B = Names[Random() % std::size(Names)];
      TORVParamValues& Params = *Kept->GetParamValues();
      Params.GetParams(0)->SetAsInteger(A);
      if (Shape.Pair) Params.GetParams(1)->SetAsString(Utf8ToString(B));
      if (Shape.Range) Params.GetParams(1)->SetAsInteger(A);
      SCOPED_TRACE(std::string(Shape.Sql) + " with " + std::to_string(A) + ", " + B + ", run " +
                   std::to_string(Run));
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      std::vector<std::string> Forward;
      int Guard = 0;
      for (Cursor->First(); !Cursor->GetEOF() && Guard < 200; Cursor->Next(), ++Guard) {
        Forward.push_back(Current(*Cursor, *Row));
        // Rows beside the one read come and go before the step past it.
        if (!OnT && Random() % 2 == 0) Write(*Other);
      }
      // At the end the cursor stands on the last row; each step back
      // reads the one before, until the first.
      std::vector<std::string> Backward;
      if (!(Cursor->GetBOF() && Cursor->GetEOF())) Backward.push_back(Current(*Cursor, *Row));
      for (Cursor->Prior(); !Cursor->GetBOF() && Guard < 400; Cursor->Prior(), ++Guard)
        Backward.insert(Backward.begin(), Current(*Cursor, *Row));
      const std::vector<std::string> Now = Expected(Shape, A, B);
      // Read forward while the writes came, the rows are those of the
      // model before or after each write; a walk with no write between
      // its steps answers exactly.
      EXPECT_EQ(Backward, Now);
      std::vector<std::string> Again;
      for (Cursor->First(); !Cursor->GetEOF() && Guard < 600; Cursor->Next(), ++Guard)
        Again.push_back(Current(*Cursor, *Row));
      EXPECT_EQ(Again, Now);
      EXPECT_EQ(Cursor->GetRowCount(), static_cast<int32_t>(Now.size()));
      if (Shape.Pair || OnT) {
        EXPECT_LE(Forward.size(), 1u);
      }
    }
    Database->FreeStatementManager(Kept);
  }
}

// A live walk over an index whose only row another session deletes between
// two steps has no row left: the step that finds it gone ends with BOF and
// EOF both set, and a step the other way finds none either, where the walk
// used to end at EOF alone and read an empty row as its current one. Each
// shape is stepped forward from its first row and back from its last.
TEST_F(QueryRerun, AStepFromARowAnotherSessionDeletedLeavesNoRow) {
  TORVLocalDatabaseManager* Other = WriterDatabase();
  Run("CREATE TABLE p (a INTEGER NOT NULL, b VARCHAR(4) NOT NULL, v INTEGER, PRIMARY KEY (a, b))");
  for (int A = 1; A <= 5; ++A) Run("INSERT INTO p VALUES (" + std::to_string(A) + ", 'x', " + std::to_string(A) + ")");
  const char* const Shapes[] = {"SELECT a, b, v FROM p WHERE a = ?", "SELECT a, b, v FROM p WHERE a BETWEEN ? AND ?",
                                "SELECT id, v FROM t WHERE id = ?", "SELECT id, v FROM t WHERE id BETWEEN ? AND ?"};
  int Key = 1;
  for (const char* Sql : Shapes) {
    const bool OnP = std::string(Sql).find("FROM p") != std::string::npos;
    for (const bool Forward : {true, false}) {
      SCOPED_TRACE(std::string(Sql) + (Forward ? " forward" : " backward"));
      TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Sql));
      TORVParamValues& Params = *Kept->GetParamValues();
      Params.GetParams(0)->SetAsInteger(Key);
      if (Params.GetCount() > 1) Params.GetParams(1)->SetAsInteger(Key);
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      if (Forward)
        Cursor->First();
      else
        Cursor->Last();
      ASSERT_FALSE(Cursor->GetBOF() && Cursor->GetEOF());
      test::StatementText(*Other, std::string("DELETE FROM ") + (OnP ? "p WHERE a = " : "t WHERE id = ") +
                                      std::to_string(Key));
      if (Forward)
        Cursor->Next();
      else
        Cursor->Prior();
      EXPECT_TRUE(Cursor->GetBOF() && Cursor->GetEOF());
      EXPECT_EQ(Cursor->GetRowCount(), 0);
      if (Forward)
        Cursor->Prior();
      else
        Cursor->Next();
      EXPECT_TRUE(Cursor->GetBOF() && Cursor->GetEOF());
      Cursor->First();
      EXPECT_TRUE(Cursor->GetBOF() && Cursor->GetEOF());
      Cursor.reset();
      Database->FreeStatementManager(Kept);
      ++Key;
    }
  }
}

// A First on a cursor of a kept live SELECT, right after the execution
// that positioned it or after other moves, other sessions' writes and this
// session's own, stands where a First on a cursor of a statement prepared
// afresh stands: the same row (the model's first row for a key), and the
// same BOF and EOF. Seeded steps over three shapes: a key range, one key,
// and a column without index.
TEST_F(QueryRerun, AFirstStandsWhereAFreshCursorsFirstStands) {
  const uint32_t Seed = test::TestSeed(75301);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  std::map<int, TRow> Model = SetUpRows();
  struct TShape {
    const char* Sql;
    // The id of the model's first row for Key (-1 for none); nil where the
    // order is the cursor's own, so that only the fresh cursor is compared.
    int (*FirstId)(const std::map<int, TRow>& Rows, int Key);
  };
  const TShape Shapes[] = {
      {"SELECT id, v, s FROM t WHERE id >= ?",
       [](const std::map<int, TRow>& Rows, int Key) {
         const auto Found = Rows.lower_bound(Key);
         return Found == Rows.end() ? -1 : Found->first;
       }},
      {"SELECT id, v, s FROM t WHERE id = ?",
       [](const std::map<int, TRow>& Rows, int Key) { return Rows.count(Key) != 0 ? Key : -1; }},
      {"SELECT id, v, s FROM t WHERE v = ?", nullptr},
      // No condition on a column: the cursor stands in key order on the
      // first row without a filter to place it.
      {"SELECT id, v, s FROM t WHERE ? > 0",
       [](const std::map<int, TRow>& Rows, int) { return Rows.empty() ? -1 : Rows.begin()->first; }},
  };
  // The current row as "id|v|s" ("none" without one), with BOF and EOF.
  auto Position = [](TORVCursor& Cursor) {
    std::string Text = Cursor.GetEOF() ? "none" : "";
    if (!Cursor.GetEOF()) {
      std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
      Cursor.GetCurrentRow(*Row, false);
      TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
        TORVValue& Value = *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
        Text += (Index > 0 ? "|" : "") + StringToUtf8(Value.GetAsString());
      }
    }
    return Text + (Cursor.GetBOF() ? " bof" : "") + (Cursor.GetEOF() ? " eof" : "");
  };
  auto RowText = [&](int Id) {
    if (Id < 0) return std::string("none bof eof");
    return std::to_string(Id) + "|" + std::to_string(Model[Id].V) + "|" + Model[Id].S + " bof";
  };
  for (const TShape& Shape : Shapes) {
    SCOPED_TRACE(Shape.Sql);
    TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Shape.Sql));
    std::unique_ptr<TORVCursor> Cursor;
    int Key = 0;
    auto CheckFirst = [&](const std::string& Step) {
      SCOPED_TRACE(Step + " key " + std::to_string(Key));
      Cursor->First();
      const std::string Got = Position(*Cursor);
      TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Shape.Sql));
      Fresh->GetParamValues()->GetParams(0)->SetAsInteger(Key);
      std::unique_ptr<TORVCursor> FreshCursor(Fresh->Execute());
      FreshCursor->First();
      EXPECT_EQ(Got, Position(*FreshCursor));
      FreshCursor.reset();
      Database->FreeStatementManager(Fresh);
      if (Shape.FirstId != nullptr) {
        EXPECT_EQ(Got, RowText(Shape.FirstId(Model, Key)));
      }
    };
    for (int Step = 0; Step < 60; ++Step) {
      const std::string Name = "step " + std::to_string(Step);
      const int Id = static_cast<int>(Random() % 50) + 1;
      const int V = static_cast<int>(Random() % 8);
      const uint32_t Action = Cursor == nullptr ? 0 : Random() % 11;
      switch (Action) {
        case 0:
          Key = Shape.FirstId != nullptr ? Id : V;
          Kept->GetParamValues()->GetParams(0)->SetAsInteger(Key);
          Cursor.reset(Kept->Execute());
          CheckFirst(Name + " executed");
          break;
        case 1:
          Cursor->Next();
          break;
        case 2:
          Cursor->Prior();
          break;
        case 3:
          Cursor->Last();
          break;
        case 4:
          if (Model.count(Id) != 0) break;
          test::StatementText(*Other, "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(V) + ", 'n')");
          Model[Id] = {V, "n"};
          break;
        case 5:
          test::StatementText(*Other, "DELETE FROM t WHERE id = " + std::to_string(Id));
          Model.erase(Id);
          break;
        case 6:
          if (Model.count(Id) == 0) break;
          test::StatementText(*Other, "UPDATE t SET v = " + std::to_string(V) + " WHERE id = " + std::to_string(Id));
          Model[Id].V = V;
          break;
        case 7: {
          // A row moves in key order, by this session's own statement.
          const int Target = static_cast<int>(Random() % 50) + 1;
          if (Model.count(Id) == 0 || Model.count(Target) != 0) break;
          test::StatementText(*Database,
                              "UPDATE t SET id = " + std::to_string(Target) + " WHERE id = " + std::to_string(Id));
          Model[Target] = Model[Id];
          Model.erase(Id);
          break;
        }
        default:
          CheckFirst(Name);
          break;
      }
    }
    Cursor.reset();
    Database->FreeStatementManager(Kept);
  }
}

// A kept point SELECT across what could make its last run's cursor, filter
// or table outdated: its earlier cursor still open while it runs again, a
// NULL key, another session's writes, and changes to its table, which both
// sessions are refused while the statement keeps the table open and which
// a statement prepared again after them sees. Each run answers as a
// statement prepared afresh at that moment; a statement freed while its
// cursor is open frees the cursor.
TEST_F(QueryRerun, AKeptPointSelectAnswersAsAFreshOneAcrossChanges) {
  TORVLocalDatabaseManager* Other = WriterDatabase();
  const std::string Sql = "SELECT * FROM t WHERE id = ?";
  TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Sql));
  // The rows, or "error N" when the run raises.
  auto Answer = [](TORVStatementManager& Statement, const int* Key) {
    TORVParamValue& Param = *Statement.GetParamValues()->GetParams(0);
    if (Key == nullptr)
      Param.SetAsNull(true);
    else
      Param.SetAsInteger(*Key);
    try {
      std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
      return test::CursorText(*Cursor);
    } catch (const EORVException& Error) {
      return "error " + std::to_string(Error.ErrorCode());
    }
  };
  auto Check = [&](const std::string& Step, std::initializer_list<int> Keys) {
    SCOPED_TRACE(Step);
    for (int Key : Keys) {
      SCOPED_TRACE("key " + std::to_string(Key));
      const std::string Text = Answer(*Kept, &Key);
      TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Sql));
      EXPECT_EQ(Text, Answer(*Fresh, &Key));
      Database->FreeStatementManager(Fresh);
    }
    EXPECT_EQ(Answer(*Kept, nullptr), "");
  };
  Check("first runs", {7, 41, 1, 40});
  {
    // Earlier runs' cursors stay open over the next runs and keep their
    // own rows.
    std::unique_ptr<TORVCursor> Open(Kept->Execute());
    Kept->GetParamValues()->GetParams(0)->SetAsInteger(9);
    std::unique_ptr<TORVCursor> Again(Kept->Execute());
    Check("a cursor open", {8, 9, 99});
    EXPECT_EQ(test::CursorText(*Open), "");
    EXPECT_EQ(test::CursorText(*Again), "9|2|s4\n");
  }
  test::StatementText(*Other, "INSERT INTO t VALUES (41, 6, 's1')");
  test::StatementText(*Other, "DELETE FROM t WHERE id = 7");
  test::StatementText(*Other, "UPDATE t SET v = 100 WHERE id = 8");
  Check("another session's writes", {7, 8, 41});
  // Its table stays open while the statement is kept: neither session can
  // alter it, index it or drop it (error 300), and the answers stay.
  const auto Refused = [&](TORVDatabaseManager& Where, const std::string& Text) {
    SCOPED_TRACE(Text);
    try {
      test::StatementText(Where, Text);
      ADD_FAILURE() << "the table changed under a kept statement";
    } catch (const EORVException& Error) {
      EXPECT_EQ(Error.ErrorCode(), 300) << Error.what();
    }
  };
  Refused(*Database, "CREATE INDEX tv ON t (v)");
  for (const char* Text : {"ALTER TABLE t ADD COLUMN extra INTEGER", "DROP TABLE t"}) Refused(*Other, Text);
  Check("changes refused", {3, 8});
  // Freed, the statement lets them happen; prepared again it answers for
  // the new table.
  Database->FreeStatementManager(Kept);
  test::StatementText(*Other, "ALTER TABLE t ADD COLUMN extra INTEGER");
  test::StatementText(*Other, "UPDATE t SET extra = id * 2 WHERE id < 20");
  test::StatementText(*Other, "CREATE INDEX tv ON t (v)");
  Kept = Database->PrepareStatement(Utf8ToString(Sql));
  Check("a column and an index added", {3, 30, 41});
  Database->FreeStatementManager(Kept);
  test::StatementText(*Other, "DROP TABLE t");
  test::StatementText(*Other, "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, s VARCHAR(10))");
  test::StatementText(*Other, "INSERT INTO t VALUES (3, 'new')");
  Kept = Database->PrepareStatement(Utf8ToString(Sql));
  Check("the table made again", {3, 4});
  // The statement goes while its cursor is open, and takes the cursor with
  // it; the table reads as before.
  const int Key = 3;
  Kept->GetParamValues()->GetParams(0)->SetAsInteger(Key);
  const std::string Before = test::StatementText(*Database, "SELECT * FROM t WHERE id = 3");
  TORVCursor* Left = Kept->Execute();
  ASSERT_NE(Left, nullptr);
  Database->FreeStatementManager(Kept);
  EXPECT_EQ(test::StatementText(*Database, "SELECT * FROM t WHERE id = 3"), Before);
}

// Kept statements of a point condition each (an integer key, a text key
// compared without case, a join and a sub-query, whose table references
// restart at every run), given every kind of value a client binds: NULL,
// typed, converted, text of another case, text that is no number, missing
// keys. Each run answers, rows and row count or error, as a statement
// prepared afresh at that moment, read to its end as a client reads it,
// across another session's inserts, deletes and key changes between runs.
TEST_F(QueryRerun, KeptPointConditionsAnswerAsFreshOnesAcrossAnotherSessionsWrites) {
  Run("CREATE TABLE k (name VARCHAR(10) COLLATE ENU_CI NOT NULL PRIMARY KEY, n INTEGER)");
  for (const char* Name : {"Alpha", "beta", "Gamma"}) Run(std::string("INSERT INTO k VALUES ('") + Name + "', 1)");
  TORVLocalDatabaseManager* Other = WriterDatabase();
  using TBind = std::function<void(TORVParamValue&)>;
  struct TValue {
    const char* Name;
    TBind Bind;
  };
  const TBind Null = [](TORVParamValue& Param) { Param.SetAsNull(true); };
  const auto Integer = [](int32_t Value) { return [Value](TORVParamValue& Param) { Param.SetAsInteger(Value); }; };
  const auto Text = [](const char16_t* Value) {
    return [Value](TORVParamValue& Param) { Param.SetAsString(Value); };
  };
  const std::vector<TValue> Keys = {{"NULL", Null},
                                    {"7", Integer(7)},
                                    {"8 as a large integer", [](TORVParamValue& P) { P.SetAsLargeInt(8); }},
                                    {"9.0", [](TORVParamValue& P) { P.SetAsDouble(9.0); }},
                                    {"9.5", [](TORVParamValue& P) { P.SetAsDouble(9.5); }},
                                    {"'12' as text", Text(u"12")},
                                    {"'x' as text", Text(u"x")},
                                    {"missing 99", Integer(99)},
                                    {"41", Integer(41)},
                                    {"42", Integer(42)}};
  const std::vector<TValue> Names = {{"NULL", Null},          {"alpha", Text(u"alpha")}, {"ALPHA", Text(u"ALPHA")},
                                     {"Beta", Text(u"Beta")}, {"5", Integer(5)},         {"missing", Text(u"zeta")},
                                     {"Delta", Text(u"delta")}};
  const std::vector<TValue> Products = {{"NULL", Null}, {"21", Integer(21)}, {"24", Integer(24)}, {"22", Integer(22)}};
  struct TCase {
    const char* Sql;
    const std::vector<TValue>& Values;
    // A write of the other session to every row a live result reads; none
    // for a result built at the run, which later writes leave as it is.
    const char* Touch;
  };
  const TCase Cases[] = {{"SELECT id, v, s FROM t WHERE id = ?", Keys, "UPDATE t SET v = v + 1"},
                         {"SELECT * FROM k WHERE name = ?", Names, "UPDATE k SET n = n + 1"},
                         {"SELECT t.id, t.v, u.w FROM t INNER JOIN u ON u.id = t.id WHERE t.id = ?", Keys, nullptr},
                         {"SELECT id, v FROM t WHERE id IN (SELECT id FROM u WHERE w = ?)", Products,
                          "UPDATE t SET v = v + 1"}};
  // The rows to the end and the count, or "error N" when binding, the run
  // or the read raises; Between runs after the execution, before the read.
  const auto Answer = [](TORVStatementManager& Statement, const TBind& Bind,
                         const std::function<void()>& Between = nullptr) {
    try {
      Bind(*Statement.GetParamValues()->GetParams(0));
      std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
      if (Between) Between();
      std::string Rows = std::to_string(Cursor->GetRowCount()) + " rows\n";
      TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
          const int32_t Position = Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition();
          TORVValue& Value = *Row->GetValues()->GetItems(Position);
          Rows += (Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString())) + "|";
        }
        Rows += "\n";
      }
      return Rows;
    } catch (const EORVException& Error) {
      return "error " + std::to_string(Error.ErrorCode());
    }
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  // Each round runs every value twice over, so that a run follows another
  // of the same value as well as one of another value; the second time the
  // other session writes between the run and the read, which the cursor
  // follows with the values of its own run.
  const auto Round = [&](const std::string& Step) {
    SCOPED_TRACE(Step);
    for (size_t Which = 0; Which < std::size(Cases); ++Which) {
      const TCase& Case = Cases[Which];
      SCOPED_TRACE(Case.Sql);
      for (int Pass = 0; Pass < 2; ++Pass)
        for (const TValue& Value : Case.Values) {
          SCOPED_TRACE(Value.Name + std::string(Pass == 0 ? "" : ", second pass"));
          const std::string Text = Answer(*Kept[Which], Value.Bind, [&] {
            if (Pass == 1 && Case.Touch != nullptr) test::StatementText(*Other, Case.Touch);
          });
          TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Case.Sql));
          EXPECT_EQ(Text, Answer(*Fresh, Value.Bind));
          Database->FreeStatementManager(Fresh);
        }
    }
  };
  Round("first runs");
  // The writes between moved the other columns on: the keys tell the rows.
  const auto Keyed = [](const std::string& Text) { return Text.substr(0, Text.find('|')); };
  EXPECT_EQ(Keyed(Answer(*Kept[0], Integer(7))), "1 rows\n7");
  EXPECT_EQ(Keyed(Answer(*Kept[1], Text(u"ALPHA"))), "1 rows\nAlpha");
  test::StatementText(*Other, "INSERT INTO t VALUES (41, 6, 's1')");
  test::StatementText(*Other, "INSERT INTO k VALUES ('Delta', 4)");
  Round("rows inserted");
  test::StatementText(*Other, "DELETE FROM t WHERE id = 7");
  test::StatementText(*Other, "DELETE FROM k WHERE name = 'ALPHA'");
  test::StatementText(*Other, "DELETE FROM u WHERE id = 8");
  Round("rows deleted");
  EXPECT_EQ(Answer(*Kept[0], Integer(7)), "0 rows\n");
  EXPECT_EQ(Answer(*Kept[1], Text(u"alpha")), "0 rows\n");
  test::StatementText(*Other, "UPDATE t SET id = 42 WHERE id = 9");
  test::StatementText(*Other, "UPDATE k SET name = 'BETA2' WHERE name = 'beta'");
  test::StatementText(*Other, "UPDATE u SET w = 22 WHERE id = 12");
  Round("keys changed");
  EXPECT_EQ(Keyed(Answer(*Kept[0], Integer(42))), "1 rows\n42");
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Cursors of earlier executions of a kept statement stay open while it
// runs again with other values; each keeps answering for the values of its
// own execution as another session writes between the steps.
TEST_F(QueryRerun, HeldCursorsOfEarlierRunsAnswerForTheirOwnParameterValues) {
  const uint32_t Seed = test::TestSeed(72024);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  std::map<int, TRow> Model = SetUpRows();
  TORVLocalDatabaseManager* Other = WriterDatabase();
  const char* const Texts[] = {"SELECT id, v, s FROM t WHERE id = ?",
                               "SELECT id, v, s FROM t WHERE id >= ? AND id <= ?", "SELECT id, v, s FROM t WHERE s = ?"};
  TORVStatementManager* Kept[] = {Database->PrepareStatement(Utf8ToString(Texts[0])),
                                  Database->PrepareStatement(Utf8ToString(Texts[1])),
                                  Database->PrepareStatement(Utf8ToString(Texts[2]))};
  struct THeld {
    size_t Which;
    int Low, High;
    std::string Text;
    std::unique_ptr<TORVCursor> Cursor;
  };
  std::vector<THeld> Held;
  auto Expected = [&](const THeld& Item) {
    std::string Text;
    for (const auto& [Id, Row] : Model) {
      const bool In = Item.Which == 0 ? Id == Item.Low
                      : Item.Which == 1 ? Id >= Item.Low && Id <= Item.High
                                        : Row.S == Item.Text;
      if (In) Text += std::to_string(Id) + "|" + std::to_string(Row.V) + "|" + Row.S + "\n";
    }
    return Text;
  };
  const auto Texted = [](int Value) { return "s" + std::to_string(Value); };
  for (int Step = 0; Step < 60; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const int Id = static_cast<int>(Random() % 50) + 1;
    switch (Random() % 4) {
      case 0: {
        if (Model.count(Id) != 0) break;
        const int V = static_cast<int>(Random() % 100);
        const std::string S = Texted(static_cast<int>(Random() % 6));
        test::StatementText(*Other, "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(V) + ", '" +
                                        S + "')");
        Model[Id] = {V, S};
        break;
      }
      case 1:
        // Also a key the table lacks: only the table's counter moves.
        test::StatementText(*Other, "DELETE FROM t WHERE id = " + std::to_string(Id));
        Model.erase(Id);
        break;
      case 2: {
        if (Model.count(Id) == 0) break;
        const int V = static_cast<int>(Random() % 100);
        const std::string S = Texted(static_cast<int>(Random() % 6));
        test::StatementText(*Other, "UPDATE t SET v = " + std::to_string(V) + ", s = '" + S +
                                        "' WHERE id = " + std::to_string(Id));
        Model[Id] = {V, S};
        break;
      }
      default: {
        THeld Item{Random() % 3, Id, Id + static_cast<int>(Random() % 8), Texted(static_cast<int>(Random() % 6)),
                   nullptr};
        TORVParamValues& Params = *Kept[Item.Which]->GetParamValues();
        if (Item.Which == 2) {
          Params.GetParams(0)->SetAsString(Utf8ToString(Item.Text));
        } else {
          Params.GetParams(0)->SetAsInteger(Item.Low);
          if (Item.Which == 1) Params.GetParams(1)->SetAsInteger(Item.High);
        }
        Item.Cursor.reset(Kept[Item.Which]->Execute());
        ASSERT_NE(Item.Cursor, nullptr);
        if (Held.size() >= 9) Held.erase(Held.begin() + static_cast<std::ptrdiff_t>(Random() % Held.size()));
        Held.push_back(std::move(Item));
        // The latest run's cursor freed first, an earlier one kept.
        if (Random() % 4 == 0) Held.pop_back();
      }
    }
    for (size_t Index = 0; Index < Held.size(); ++Index) {
      const THeld& Item = Held[Index];
      SCOPED_TRACE(std::string(Texts[Item.Which]) + " with " + std::to_string(Item.Low) + ", " +
                   std::to_string(Item.High) + ", " + Item.Text);
      // Walked to its end: the rows a client steps through.
      std::string Text;
      std::unique_ptr<TORVCursorRow> Row = Item.Cursor->CreateRow(true);
      TORVCursorColumns& Columns = *Item.Cursor->GetCursorColumns();
      int Guard = 0;
      for (Item.Cursor->First(); !Item.Cursor->GetEOF() && Guard < 100; Item.Cursor->Next(), ++Guard) {
        Item.Cursor->GetCurrentRow(*Row, false);
        for (int32_t Column = 0; Column < Columns.GetCount(); ++Column)
          Text += (Column > 0 ? "|" : "") +
                  StringToUtf8(Row->GetValues()
                                   ->GetItems(Columns.GetCursorColumn(Column)->GetSourceColumn()->GetPosition())
                                   ->GetAsString());
        Text += "\n";
      }
      EXPECT_EQ(Text, Expected(Item));
    }
  }
  Held.clear();
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Rows written through cursors of earlier executions of a kept statement
// while later executions ran with other values: whether a written row
// stays in, enters or leaves a cursor, and whether a constrained cursor
// takes it at all, follows the values of that cursor's own execution.
TEST_F(QueryRerun, RowsWrittenThroughHeldCursorsOfEarlierRunsAreJudgedByTheirOwnValues) {
  const uint32_t Seed = test::TestSeed(73120);
  SCOPED_TRACE("seed " + std::to_string(Seed) + " (ORV_TEST_SEED repeats it)");
  std::mt19937 Random(Seed);
  std::map<int, TRow> Model = SetUpRows();
  // One execution's values: v = Low, Low <= id <= High, or s = Text.
  struct TValues {
    int Low = 0, High = 0;
    std::string Text;
  };
  struct TKept {
    size_t Which;
    TORVStatementManager* Statement;
    TValues Latest;
  };
  const char* const Texts[] = {"SELECT id, v, s FROM t WHERE v = ?",
                               "SELECT id, v, s FROM t WHERE id >= ? AND id <= ?", "SELECT id, v, s FROM t WHERE s = ?"};
  std::vector<TKept> Kept;
  for (const bool Constrained : {false, true})
    for (size_t Which = 0; Which < std::size(Texts); ++Which) {
      Kept.push_back({Which, Database->PrepareStatement(Utf8ToString(Texts[Which])), {}});
      Kept.back().Statement->SetWantConstrained(Constrained);
    }
  const auto Holds = [](size_t Which, const TValues& Values, int Id, const TRow& Row) {
    return Which == 0 ? Row.V == Values.Low : Which == 1 ? Id >= Values.Low && Id <= Values.High : Row.S == Values.Text;
  };
  struct THeld {
    size_t Kept;
    TValues Values;
    std::unique_ptr<TORVCursor> Cursor;
  };
  std::vector<THeld> Held;
  const auto Texted = [](int Value) { return "s" + std::to_string(Value); };
  const auto Execute = [&](size_t Index) {
    TKept& Statement = Kept[Index];
    const int Low = Statement.Which == 0 ? static_cast<int>(Random() % 7) : static_cast<int>(Random() % 45) + 1;
    TValues Values{Low, Low + static_cast<int>(Random() % 10), Texted(static_cast<int>(Random() % 6))};
    TORVParamValues& Params = *Statement.Statement->GetParamValues();
    if (Statement.Which == 2) {
      Params.GetParams(0)->SetAsString(Utf8ToString(Values.Text));
    } else {
      Params.GetParams(0)->SetAsInteger(Values.Low);
      if (Statement.Which == 1) Params.GetParams(1)->SetAsInteger(Values.High);
    }
    std::unique_ptr<TORVCursor> Cursor(Statement.Statement->Execute());
    ASSERT_NE(Cursor, nullptr);
    Statement.Latest = Values;
    if (Held.size() >= 8) Held.erase(Held.begin() + static_cast<std::ptrdiff_t>(Random() % Held.size()));
    Held.push_back({Index, Values, std::move(Cursor)});
  };
  // Each statement has a cursor of an earlier run, and a later run of it
  // with other values.
  for (size_t Index = 0; Index < Kept.size(); ++Index)
    for (int Run = 0; Run < 2; ++Run) Execute(Index);
  // Positions of id, v and s in a row of the result.
  const auto Positions = [](TORVCursor& Cursor) {
    std::vector<int32_t> Result;
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    for (int32_t Column = 0; Column < Columns.GetCount(); ++Column)
      Result.push_back(Columns.GetCursorColumn(Column)->GetSourceColumn()->GetPosition());
    return Result;
  };
  // Writes a row through a held cursor: a new one, or one the cursor
  // shows, whose key moves too where the condition is a key range. The
  // written row meets this cursor's condition, the latest run's, or
  // neither.
  const auto Edit = [&](THeld& Item, int Id, bool Insert) {
    const TKept& Statement = Kept[Item.Kept];
    const int Aim = static_cast<int>(Random() % 3);
    const TValues& Aimed = Aim == 0 ? Item.Values : Statement.Latest;
    int NewId = Id;
    TRow NewRow{static_cast<int>(Random() % 7), Texted(static_cast<int>(Random() % 6))};
    if (Aim < 2 && Statement.Which == 0) NewRow.V = Aimed.Low;
    if (Aim < 2 && Statement.Which == 2) NewRow.S = Aimed.Text;
    if (Aim < 2 && Statement.Which == 1)
      NewId = Aimed.Low + static_cast<int>(Random() % static_cast<uint32_t>(Aimed.High - Aimed.Low + 1));
    std::optional<int> Updated;
    if (!Insert)
      for (const auto& [Shown, Row] : Model)
        if (Holds(Statement.Which, Item.Values, Shown, Row) && (!Updated || Random() % 3 == 0)) Updated = Shown;
    if (Updated && Statement.Which != 1) NewId = *Updated;
    if (Model.count(NewId) != 0 && NewId != Updated) return;
    const bool Taken = !Statement.Statement->GetWantConstrained() || Holds(Statement.Which, Item.Values, NewId, NewRow);
    SCOPED_TRACE((Updated ? "update of " + std::to_string(*Updated) : std::string("insert")) + " as " +
                 std::to_string(NewId) + "|" + std::to_string(NewRow.V) + "|" + NewRow.S + " through " +
                 Texts[Statement.Which] + " with " + std::to_string(Item.Values.Low) + ", " +
                 std::to_string(Item.Values.High) + ", " + Item.Values.Text);
    TORVCursor& Cursor = *Item.Cursor;
    const std::vector<int32_t> At = Positions(Cursor);
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    if (Updated) {
      for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) {
        Cursor.GetCurrentRow(*Row, false);
        if (Row->GetValues()->GetItems(At[0])->GetAsInteger() == *Updated) break;
      }
      ASSERT_FALSE(Cursor.GetEOF());
      Cursor.GetCurrentRow(*Row, true);
    } else {
      Cursor.InitializeRow(*Row);
    }
    TORVRowValues& Values = *Row->GetValues();
    Values.GetItems(At[0])->SetAsInteger(NewId);
    Values.GetItems(At[1])->SetAsInteger(NewRow.V);
    Values.GetItems(At[2])->SetAsString(Utf8ToString(NewRow.S));
    std::string Outcome;
    try {
      Outcome = (Updated ? Cursor.Update(*Row) : Cursor.Insert(*Row)) ? "written" : "not written";
    } catch (const EORVException& Error) {
      Outcome = "error " + std::to_string(Error.ErrorCode());
      if (Updated) Cursor.Cancel(*Row);
    }
    EXPECT_EQ(Outcome, Taken ? "written" : "error 1009");
    if (Outcome != "written") return;
    if (Updated) Model.erase(*Updated);
    Model[NewId] = NewRow;
  };
  TORVLocalDatabaseManager* Other = WriterDatabase();
  for (int Step = 0; Step < 40; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const int Id = static_cast<int>(Random() % 55) + 1;
    const int Choice = static_cast<int>(Random() % 8);
    if (Choice == 0) {
      Execute(Random() % Kept.size());
    } else if (Choice == 1) {
      // Another session's write makes every cursor rebuild its rows.
      test::StatementText(*Other, "UPDATE t SET v = v WHERE id = " + std::to_string(Id));
    } else if (!Held.empty()) {
      Edit(Held[Random() % Held.size()], Id, Choice % 2 == 0);
    }
    for (const THeld& Item : Held) {
      const TKept& Statement = Kept[Item.Kept];
      SCOPED_TRACE(std::string(Texts[Statement.Which]) + " with " + std::to_string(Item.Values.Low) + ", " +
                   std::to_string(Item.Values.High) + ", " + Item.Values.Text);
      std::string Expected;
      for (const auto& [Shown, Row] : Model)
        if (Holds(Statement.Which, Item.Values, Shown, Row))
          Expected += std::to_string(Shown) + "|" + std::to_string(Row.V) + "|" + Row.S + "\n";
      // Walked to its end, as a client steps through it; the count then
      // answers for the rows walked.
      TORVCursor& Cursor = *Item.Cursor;
      const std::vector<int32_t> At = Positions(Cursor);
      std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
      std::string Walked;
      int Count = 0;
      for (Cursor.First(); !Cursor.GetEOF() && Count <= 60; Cursor.Next(), ++Count) {
        Cursor.GetCurrentRow(*Row, false);
        for (size_t Column = 0; Column < At.size(); ++Column)
          Walked += (Column > 0 ? "|" : "") + StringToUtf8(Row->GetValues()->GetItems(At[Column])->GetAsString());
        Walked += "\n";
      }
      EXPECT_EQ(Walked, Expected);
      EXPECT_EQ(Cursor.GetRowCount(), Count);
    }
  }
  Held.clear();
  for (TKept& Statement : Kept) Database->FreeStatementManager(Statement.Statement);
}

// Ordered static results over integer keys, NULLs among them, ascending,
// descending, over several columns and a computed item, and ranged, rows
// wider than the result's row buffer holds: each run gives the rows of a
// stable sort of the table's rows in the order they lie, so that equal
// keys keep that order. Distinct rows over integer columns come once each,
// in the order of their first row. Run again unchanged, and again after
// another session inserted, updated and deleted rows.
TEST_F(QueryRerun, OrderedResultsFollowAStableSortOfTheRowsAsTheyLie) {
  const uint32_t Seed = test::TestSeed(72111);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  Run("CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, g SMALLINT, b BIGINT, pad VARCHAR(1000))");
  struct TRow {
    int Id;
    std::optional<int64_t> K, G, B;
  };
  // The rows in the order they lie in the table: appended, changed in
  // place, deleted.
  std::vector<TRow> Model;
  auto Maybe = [&](int NullIn, int64_t Value) {
    return Random() % static_cast<uint32_t>(NullIn) == 0 ? std::nullopt : std::optional<int64_t>(Value);
  };
  const int64_t Wide[] = {-(int64_t{1} << 40), -7, 0, 3, int64_t{1} << 35, (int64_t{1} << 40) + 1};
  auto NewRow = [&](int Id) {
    return TRow{Id, Maybe(10, static_cast<int64_t>(Random() % 30)), Maybe(7, static_cast<int64_t>(Random() % 7) - 3),
                Maybe(10, Wide[Random() % std::size(Wide)])};
  };
  auto Text = [](const std::optional<int64_t>& Value) { return Value ? std::to_string(*Value) : std::string("NULL"); };
  auto Insert = [&](TORVDatabaseManager& Into, const std::vector<int>& Ids) {
    TORVStatementManager* Statement = Into.PrepareStatement(u"INSERT INTO w VALUES (?, ?, ?, ?, ?)");
    TORVParamValues& Params = *Statement->GetParamValues();
    for (const int Id : Ids) {
      const TRow Row = NewRow(Id);
      Params.GetParams(0)->SetAsInteger(Id);
      const std::optional<int64_t>* Values[] = {&Row.K, &Row.G, &Row.B};
      for (int32_t Column = 0; Column < 3; ++Column) {
        if (*Values[Column])
          Params.GetParams(Column + 1)->SetAsLargeInt(**Values[Column]);
        else
          Params.GetParams(Column + 1)->SetAsNull(true);
      }
      Params.GetParams(4)->SetAsString(u"p" + IntToString(Id));
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      Model.push_back(Row);
    }
    Into.FreeStatementManager(Statement);
  };
  std::vector<int> Ids(1200);
  for (size_t Index = 0; Index < Ids.size(); ++Index) Ids[Index] = static_cast<int>(Index) + 1;
  std::shuffle(Ids.begin(), Ids.end(), Random);
  Insert(*Database, Ids);

  // A column of the model, and whether the sort reverses it.
  using TColumn = std::optional<int64_t> TRow::*;
  struct TCase {
    const char* Sql;
    std::vector<std::pair<TColumn, bool>> Keys;
    // The columns shown after id; a key doubled shows as 2 * k.
    std::vector<TColumn> Shown;
    bool Padded, Doubled;
    int First, Last;  // a range of rows, 0 for none
  };
  const TCase Cases[] = {
      {"SELECT id, k, pad FROM w ORDER BY k", {{&TRow::K, false}}, {&TRow::K}, true, false, 0, 0},
      {"SELECT id, k FROM w ORDER BY k DESC", {{&TRow::K, true}}, {&TRow::K}, false, false, 0, 0},
      {"SELECT id, g, b, pad FROM w ORDER BY g DESC, b",
       {{&TRow::G, true}, {&TRow::B, false}},
       {&TRow::G, &TRow::B},
       true,
       false,
       0,
       0},
      {"SELECT id, k * 2 AS d FROM w ORDER BY d", {{&TRow::K, false}}, {&TRow::K}, false, true, 0, 0},
      {"SELECT id, b, k FROM w ORDER BY b DESC, k DESC RANGE 3 TO 50",
       {{&TRow::B, true}, {&TRow::K, true}},
       {&TRow::B, &TRow::K},
       false,
       false,
       3,
       50},
  };
  auto Expected = [&](const TCase& Case) {
    std::vector<TRow> Rows = Model;
    std::stable_sort(Rows.begin(), Rows.end(), [&](const TRow& Left, const TRow& Right) {
      for (const auto& [Column, Descending] : Case.Keys) {
        const std::optional<int64_t>& A = Left.*Column;
        const std::optional<int64_t>& B = Right.*Column;
        if (A == B) continue;
        // NULL first, a descending column reversed with its NULLs.
        return Descending ? B < A : A < B;
      }
      return false;
    });
    std::string Result;
    for (size_t Index = 0; Index < Rows.size(); ++Index) {
      if (Case.Last != 0 && (Index + 1 < static_cast<size_t>(Case.First) || Index + 1 > static_cast<size_t>(Case.Last)))
        continue;
      const TRow& Row = Rows[Index];
      Result += std::to_string(Row.Id);
      for (const TColumn Column : Case.Shown) {
        const std::optional<int64_t>& Value = Row.*Column;
        Result += "|" + (Case.Doubled && Value ? std::to_string(*Value * 2) : Text(Value));
      }
      if (Case.Padded) Result += "|p" + std::to_string(Row.Id);
      Result += "\n";
    }
    return Result;
  };
  // Distinct rows come in the order their first row lies in.
  struct TDistinctCase {
    const char* Sql;
    std::vector<TColumn> Shown;
  };
  const TDistinctCase DistinctCases[] = {
      {"SELECT DISTINCT k, g FROM w", {&TRow::K, &TRow::G}},
      {"SELECT DISTINCT b FROM w", {&TRow::B}},
  };
  auto DistinctExpected = [&](const TDistinctCase& Case) {
    std::vector<std::string> Lines;
    for (const TRow& Row : Model) {
      std::string Line;
      for (const TColumn Column : Case.Shown) Line += (Line.empty() ? "" : "|") + Text(Row.*Column);
      if (std::find(Lines.begin(), Lines.end(), Line) == Lines.end()) Lines.push_back(Line);
    }
    std::string Result;
    for (const std::string& Line : Lines) Result += Line + "\n";
    return Result;
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  for (const TDistinctCase& Case : DistinctCases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  auto Check = [&](const std::string& When) {
    for (size_t Index = 0; Index < Kept.size(); ++Index) {
      const bool Ordered = Index < std::size(Cases);
      SCOPED_TRACE(When + ": " + (Ordered ? Cases[Index].Sql : DistinctCases[Index - std::size(Cases)].Sql));
      std::unique_ptr<TORVCursor> Cursor(Kept[Index]->Execute());
      ASSERT_NE(Cursor, nullptr);
      EXPECT_EQ(test::CursorText(*Cursor),
                Ordered ? Expected(Cases[Index]) : DistinctExpected(DistinctCases[Index - std::size(Cases)]));
    }
  };
  Check("built");
  Check("run again");

  TORVLocalDatabaseManager* Other = WriterDatabase();
  std::vector<int> More(150);
  for (size_t Index = 0; Index < More.size(); ++Index) More[Index] = static_cast<int>(Ids.size() + Index) + 1;
  Insert(*Other, More);
  for (int Step = 0; Step < 60; ++Step) {
    TRow& Row = Model[Random() % Model.size()];
    Row.K = Maybe(5, static_cast<int64_t>(Random() % 30));
    test::StatementText(*Other, "UPDATE w SET k = " + Text(Row.K) + " WHERE id = " + std::to_string(Row.Id));
  }
  for (int Step = 0; Step < 40; ++Step) {
    const size_t Index = Random() % Model.size();
    test::StatementText(*Other, "DELETE FROM w WHERE id = " + std::to_string(Model[Index].Id));
    Model.erase(Model.begin() + static_cast<std::ptrdiff_t>(Index));
  }
  Check("after another session's writes");
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Seeded runs of a kept point SELECT against a model of t while another
// session inserts, deletes, updates values and moves rows to other keys:
// every run answers the model's row for its key, a NULL key none, a key
// given as text or a decimal what a statement prepared afresh answers; up
// to two earlier runs' cursors stay open across later runs and keep
// answering the model's row for their own key. Catches a run that
// reuses what an earlier run or cursor built for another key or an older
// table.
TEST_F(QueryRerun, AKeptPointSelectFollowsAModelOfItsTable) {
  const uint32_t Seed = test::TestSeed(7211);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  std::map<int, std::pair<int, std::string>> Model;
  for (int Id = 1; Id <= 40; ++Id) Model[Id] = {Id % 7, "s" + std::to_string(Id % 5)};
  auto Row = [&](int Key) {
    const auto Found = Model.find(Key);
    if (Found == Model.end()) return std::string();
    return std::to_string(Key) + "|" + std::to_string(Found->second.first) + "|" + Found->second.second + "\n";
  };
  const std::string Sql = "SELECT * FROM t WHERE id = ?";
  TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Sql));
  struct TOpen {
    int Key;
    std::unique_ptr<TORVCursor> Cursor;
  };
  std::vector<TOpen> Open;
  for (int Step = 0; Step < 160; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    const int Key = static_cast<int>(Random() % 50);
    const uint32_t Action = Random() % 10;
    TORVParamValue& Param = *Kept->GetParamValues()->GetParams(0);
    if (Action < 4) {
      Param.SetAsInteger(Key);
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      EXPECT_EQ(test::CursorText(*Cursor), Row(Key));
      if (Random() % 3 == 0) {
        if (Open.size() == 2) Open.erase(Open.begin());
        Open.push_back({Key, std::move(Cursor)});
      }
    } else if (Action == 4) {
      Param.SetAsNull(true);
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      EXPECT_EQ(test::CursorText(*Cursor), "");
    } else if (Action == 5) {
      const bool AsText = Random() % 2 == 0;
      if (AsText)
        Param.SetAsString(Utf8ToString(std::to_string(Key)));
      else
        Param.SetAsDouble(Key + (Random() % 2 == 0 ? 0.0 : 0.5));
      // The rows, or "error N" when the run raises.
      auto Answer = [](TORVStatementManager& Statement) {
        try {
          std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
          return test::CursorText(*Cursor);
        } catch (const EORVException& Error) {
          return "error " + std::to_string(Error.ErrorCode());
        }
      };
      const std::string Text = Answer(*Kept);
      TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Sql));
      if (AsText)
        Fresh->GetParamValues()->GetParams(0)->SetAsString(Utf8ToString(std::to_string(Key)));
      else
        Fresh->GetParamValues()->GetParams(0)->SetAsDouble(Param.GetAsDouble());
      EXPECT_EQ(Text, Answer(*Fresh));
      Database->FreeStatementManager(Fresh);
    } else {
      // Another session's write. An open cursor of an earlier run reads
      // its condition again after it, with the parameter as it is now:
      // the held cursors are checked up to here only.
      Open.clear();
      const int Target = static_cast<int>(Random() % 50);
      const int Value = static_cast<int>(Random() % 100);
      const bool Has = Model.count(Key) != 0;
      if (Action == 6 && !Has) {
        test::StatementText(*Other, "INSERT INTO t VALUES (" + std::to_string(Key) + ", " + std::to_string(Value) +
                                        ", 'n" + std::to_string(Value % 10) + "')");
        Model[Key] = {Value, "n" + std::to_string(Value % 10)};
      } else if (Action == 7) {
        test::StatementText(*Other, "DELETE FROM t WHERE id = " + std::to_string(Key));
        Model.erase(Key);
      } else if (Action == 8) {
        test::StatementText(*Other, "UPDATE t SET v = " + std::to_string(Value) + " WHERE id = " + std::to_string(Key));
        if (Has) Model[Key].first = Value;
      } else if (Has && Model.count(Target) == 0) {
        test::StatementText(*Other,
                            "UPDATE t SET id = " + std::to_string(Target) + " WHERE id = " + std::to_string(Key));
        Model[Target] = Model[Key];
        Model.erase(Key);
      }
    }
    for (TOpen& Held : Open) EXPECT_EQ(test::CursorText(*Held.Cursor), Row(Held.Key)) << "open key " << Held.Key;
  }
  Open.clear();
  Database->FreeStatementManager(Kept);
  EXPECT_EQ(test::StatementText(*Database, "SELECT COUNT(*) FROM t"), std::to_string(Model.size()) + "\n");
}

// Kept statements over one condition each (an equality on the whole
// primary key, whose plan serves any value; an equality and a range over
// a non-unique index, whose counts follow the value) run with new values,
// another session's inserts between, and the plan asked for only now and
// then: each run's rows, and each plan's text with its counts, are those
// of a statement prepared afresh for that value, however many runs
// without a plan came before.
TEST_F(QueryRerun, KeptConditionsPlanAndAnswerForEachRunsValueAsFreshOnes) {
  Run("CREATE INDEX tv ON t (v)");
  TORVLocalDatabaseManager* Other = WriterDatabase();
  // The last two are rewritten as their filter is set up (the sides
  // swapped, the NOT folded into a new root): a kept filter's next set-up
  // must find them as it left them.
  const char* Queries[] = {"SELECT * FROM t WHERE id = ?", "SELECT id FROM t WHERE v = ?",
                           "SELECT id, s FROM t WHERE v >= ?",
                           "SELECT id, v FROM t WHERE id = (SELECT MIN(id) FROM u WHERE w >= ?) + 2",
                           "SELECT id, v FROM t WHERE ? = id", "SELECT * FROM t WHERE NOT (id <> ?)"};
  struct TStep {
    int Value;  // -1 binds NULL
    bool Planned;
    const char* Theirs;  // another session's write after the run, "" for none
  };
  const TStep Steps[] = {
      {3, false, ""},  {5, false, ""},  {3, true, ""},   {6, false, "INSERT INTO t VALUES (41, 3, 'n')"},
      {3, true, ""},   {99, false, ""}, {99, true, ""},  {-1, true, ""},
      {-1, false, ""}, {41, true, "DELETE FROM t WHERE id = 3"}, {3, true, ""},
  };
  auto Bind = [](TORVStatementManager& Statement, int Value) {
    TORVParamValue& Param = *Statement.GetParamValues()->GetParams(0);
    if (Value < 0)
      Param.SetAsNull(true);
    else
      Param.SetAsInteger(Value);
  };
  // The rows of a run, then its plan when one was asked for.
  auto Answer = [](TORVStatementManager& Statement) {
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    std::string Text = test::CursorText(*Cursor);
    if (Statement.GetWantExecutionPlan()) Text += test::Masked(Statement.GetExecutionPlan());
    return Text;
  };
  for (const char* Query : Queries) {
    SCOPED_TRACE(Query);
    TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Query));
    int32_t Number = 0;
    for (const TStep& Step : Steps) {
      SCOPED_TRACE("step " + std::to_string(Number++));
      Bind(*Kept, Step.Value);
      Kept->SetWantExecutionPlan(Step.Planned);
      const std::string Text = Answer(*Kept);
      TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Query));
      Bind(*Fresh, Step.Value);
      Fresh->SetWantExecutionPlan(Step.Planned);
      EXPECT_EQ(Text, Answer(*Fresh));
      Database->FreeStatementManager(Fresh);
      if (*Step.Theirs != 0) test::StatementText(*Other, Step.Theirs);
    }
    Database->FreeStatementManager(Kept);
    // The writes again, so that the next query meets the same table.
    test::StatementText(*Other, "DELETE FROM t WHERE id = 41");
    test::StatementText(*Other, "INSERT INTO t VALUES (3, 3, 's3')");
  }
}

// Kept live selects whose condition leaves a row or a few, walked both
// ways in the order of their index (the primary key over two columns of
// which only one is given, the whole key, a unique index blind to case,
// and a column without index under ORDER BY of the key), seeded against a
// model of k while another session inserts, deletes, renames and moves
// rows between the runs: each run's rows, forwards and backwards, are the
// model's; a NULL key has none; a key given as text, or as a decimal,
// answers what a statement prepared afresh answers. Up to two cursors of
// earlier runs stay open and walk again after the writes.
TEST_F(QueryRerun, KeptNarrowLiveSelectsWalkAModelOfTheirTable) {
  const uint32_t Seed = test::TestSeed(73011);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  Run("CREATE TABLE k (a INTEGER NOT NULL, b INTEGER NOT NULL, n VARCHAR(10) COLLATE ENU_CI UNIQUE, w INTEGER, "
      "CONSTRAINT pk PRIMARY KEY (a, b))");
  struct TRow {
    std::string N;  // empty for NULL
    int W;
  };
  std::map<std::pair<int, int>, TRow> Model;
  auto Name = [](int Number) { return "Name" + std::to_string(Number); };
  auto Insert = [&](TORVDatabaseManager& Where, int A, int B, int Number, int W) {
    const std::string N = Number < 0 ? std::string() : Name(Number);
    test::StatementText(Where, "INSERT INTO k VALUES (" + std::to_string(A) + ", " + std::to_string(B) + ", " +
                                   (N.empty() ? std::string("NULL") : "'" + N + "'") + ", " + std::to_string(W) + ")");
    Model[{A, B}] = {N, W};
  };
  auto NameInUse = [&](int Number) {
    for (const auto& [Key, Row] : Model)
      if (Row.N == Name(Number)) return true;
    return false;
  };
  int NextName = 0;
  for (int A = 1; A <= 12; ++A)
    for (int B = 0; B < static_cast<int>(Random() % 3); ++B)
      Insert(*Database, A, B, Random() % 6 == 0 ? -1 : NextName++, static_cast<int>(Random() % 20));
  auto Line = [](const std::pair<int, int>& Key, const TRow& Row) {
    return std::to_string(Key.first) + "|" + std::to_string(Key.second) + "|" + (Row.N.empty() ? "NULL" : Row.N) +
           "|" + std::to_string(Row.W) + "\n";
  };
  auto Lower = [](std::string Text) {
    for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
  };
  // Which rows a statement keeps for its value, in key order of (a, b).
  struct TCase {
    const char* Sql;
    bool Ordered;  // rows come in the order of the ORDER BY, else any
  };
  const TCase Cases[] = {
      {"SELECT a, b, n, w FROM k WHERE a = ?", false},
      {"SELECT a, b, n, w FROM k WHERE a = ? AND b = ?", false},
      {"SELECT a, b, n, w FROM k WHERE n = ? ORDER BY n", true},
      {"SELECT a, b, n, w FROM k WHERE w = ? ORDER BY a, b", true},
  };
  struct TValue {
    int Which;
    int A, B;
    std::string N;
    bool Null;
  };
  auto Expected = [&](const TValue& Value) {
    std::string Text;
    if (Value.Null) return Text;
    // For n the model's key order is the name's, which within one name
    // is a single row.
    std::vector<std::pair<std::string, std::string>> Rows;
    for (const auto& [Key, Row] : Model) {
      bool In = false;
      switch (Value.Which) {
        case 0: In = Key.first == Value.A; break;
        case 1: In = Key.first == Value.A && Key.second == Value.B; break;
        case 2: In = !Row.N.empty() && Lower(Row.N) == Lower(Value.N); break;
        default: In = Row.W == Value.A; break;
      }
      if (In) Text += Line(Key, Row);
    }
    return Text;
  };
  auto Sorted = [](const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    std::sort(Lines.begin(), Lines.end());
    std::string Result;
    for (const std::string& Line : Lines) Result += Line + "\n";
    return Result;
  };
  // The rows from First to EOF, and from Last to BOF given in forward
  // order.
  auto Walk = [](TORVCursor& Cursor, bool Backwards) {
    std::vector<std::string> Lines;
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    int Guard = 0;
    auto Take = [&] {
      Cursor.GetCurrentRow(*Row, false);
      std::string Text;
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
        TORVValue& Value =
            *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
        Text += (Index > 0 ? "|" : "") + (Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
      }
      Lines.push_back(Text + "\n");
    };
    if (Backwards) {
      for (Cursor.Last(); !Cursor.GetBOF() && Guard < 50; Cursor.Prior(), ++Guard) Take();
      std::reverse(Lines.begin(), Lines.end());
    } else {
      for (Cursor.First(); !Cursor.GetEOF() && Guard < 50; Cursor.Next(), ++Guard) Take();
    }
    std::string Result;
    for (const std::string& Line : Lines) Result += Line;
    return Result;
  };
  auto Bind = [](TORVStatementManager& Statement, const TValue& Value, int Form) {
    TORVParamValues& Params = *Statement.GetParamValues();
    TORVParamValue& First = *Params.GetParams(0);
    if (Value.Null)
      First.SetAsNull(true);
    else if (Value.Which == 2)
      First.SetAsString(Utf8ToString(Value.N));
    else if (Form == 1)
      First.SetAsString(Utf8ToString(std::to_string(Value.A)));
    else if (Form == 2)
      First.SetAsDouble(Value.A + 0.5);
    else
      First.SetAsInteger(Value.A);
    if (Params.GetCount() > 1) Params.GetParams(1)->SetAsInteger(Value.B);
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  TORVLocalDatabaseManager* Other = WriterDatabase();
  struct THeld {
    TValue Value;
    std::unique_ptr<TORVCursor> Cursor;
  };
  std::vector<THeld> Held;
  auto Check = [&](TORVCursor& Cursor, const TValue& Value) {
    const std::string Want = Expected(Value);
    const std::string Forwards = Walk(Cursor, false);
    const std::string Backwards = Walk(Cursor, true);
    if (Cases[Value.Which].Ordered && Value.Which != 2) {
      EXPECT_EQ(Forwards, Want);
      EXPECT_EQ(Backwards, Want);
    } else {
      EXPECT_EQ(Sorted(Forwards), Sorted(Want));
      EXPECT_EQ(Sorted(Backwards), Sorted(Want));
    }
  };
  for (int Step = 0; Step < 70; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    const int A = static_cast<int>(Random() % 14) + 1;
    const int B = static_cast<int>(Random() % 3);
    const uint32_t Action = Random() % 10;
    if (Action < 6) {
      TValue Value{static_cast<int>(Random() % std::size(Cases)), A, B,
                   Random() % 4 == 0 ? "nobody" : Name(static_cast<int>(Random() % (NextName + 1))),
                   Random() % 8 == 0};
      // Upper case shows the index's blindness to case.
      if (Random() % 2 == 0)
        for (char& C : Value.N) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      if (Value.Which == 3) Value.A = static_cast<int>(Random() % 20);
      TORVStatementManager& Statement = *Kept[static_cast<size_t>(Value.Which)];
      const int Form = Value.Which == 2 ? 0 : static_cast<int>(Random() % 4);
      SCOPED_TRACE(std::string(Cases[Value.Which].Sql) + " with " +
                   (Value.Null ? std::string("NULL") : Value.Which == 2 ? Value.N : std::to_string(Value.A)) +
                   ", b " + std::to_string(Value.B) + ", form " + std::to_string(Form));
      Bind(Statement, Value, Form);
      std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
      ASSERT_NE(Cursor, nullptr);
      if (Form == 1 || Form == 2) {
        // Text and decimals answer as a statement prepared afresh does.
        TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Cases[Value.Which].Sql));
        Bind(*Fresh, Value, Form);
        std::unique_ptr<TORVCursor> FreshCursor(Fresh->Execute());
        EXPECT_EQ(Walk(*Cursor, false), Walk(*FreshCursor, false));
        EXPECT_EQ(Walk(*Cursor, true), Walk(*FreshCursor, true));
        FreshCursor.reset();
        Database->FreeStatementManager(Fresh);
        continue;
      }
      Check(*Cursor, Value);
      if (Random() % 3 == 0) {
        if (Held.size() == 2) Held.erase(Held.begin());
        Held.push_back({Value, std::move(Cursor)});
      }
    } else {
      const bool Has = Model.count({A, B}) != 0;
      if (Action == 6 && !Has) {
        // A name the model frees again, or a new one.
        int Number = static_cast<int>(Random() % (NextName + 1));
        if (Number >= NextName || NameInUse(Number)) Number = NextName++;
        Insert(*Other, A, B, Number, static_cast<int>(Random() % 20));
      } else if (Action == 7 && Has) {
        test::StatementText(*Other, "DELETE FROM k WHERE a = " + std::to_string(A) + " AND b = " + std::to_string(B));
        Model.erase({A, B});
      } else if (Action == 8 && Has) {
        const int W = static_cast<int>(Random() % 20);
        test::StatementText(*Other, "UPDATE k SET w = " + std::to_string(W) + " WHERE a = " + std::to_string(A) +
                                        " AND b = " + std::to_string(B));
        Model[{A, B}].W = W;
      } else if (Has) {
        const int ToA = static_cast<int>(Random() % 14) + 1;
        if (Model.count({ToA, B}) == 0) {
          test::StatementText(*Other, "UPDATE k SET a = " + std::to_string(ToA) + " WHERE a = " + std::to_string(A) +
                                          " AND b = " + std::to_string(B));
          Model[{ToA, B}] = Model[{A, B}];
          Model.erase({A, B});
        }
      }
    }
    for (THeld& Item : Held) {
      SCOPED_TRACE(std::string("held: ") + Cases[Item.Value.Which].Sql);
      Check(*Item.Cursor, Item.Value);
    }
  }
  Held.clear();
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Kept live selects run again and again with new parameter values, each
// run's cursor freed before the next run (so that the next cursor takes
// over what the last one's condition made), seeded against a model of t
// while another session and this session itself insert, delete, update
// and renumber the sought rows between the runs: a key equality, a
// condition no index answers, and a key range. Each run's rows, in any
// order, are the model's; a NULL value selects none.
TEST_F(QueryRerun, KeptSelectsRunAgainWithNewValuesFollowBothSessionsWrites) {
  const uint32_t Seed = test::TestSeed(52977);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  std::map<int, TRow> Model = SetUpRows();
  struct TCase {
    const char* Sql;
    int Params;
    bool (*Selects)(int Id, const TRow& Row, int First, int Second);
  };
  const TCase Cases[] = {
      {"SELECT * FROM t WHERE id = ?", 1, [](int Id, const TRow&, int First, int) { return Id == First; }},
      {"SELECT * FROM t WHERE v = ?", 1, [](int, const TRow& Row, int First, int) { return Row.V == First; }},
      {"SELECT * FROM t WHERE id >= ? AND id < ?", 2,
       [](int Id, const TRow&, int First, int Second) { return Id >= First && Id < Second; }},
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  auto Sorted = [](const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  };
  auto Write = [&](TORVDatabaseManager& Where) {
    const int Key = static_cast<int>(Random() % 50);
    const int Value = static_cast<int>(Random() % 9);
    const bool Has = Model.count(Key) != 0;
    switch (Random() % 4) {
      case 0:
        if (Has) break;
        test::StatementText(Where, "INSERT INTO t VALUES (" + std::to_string(Key) + ", " + std::to_string(Value) +
                                       ", 'n" + std::to_string(Value) + "')");
        Model[Key] = {Value, "n" + std::to_string(Value)};
        break;
      case 1:
        test::StatementText(Where, "DELETE FROM t WHERE id = " + std::to_string(Key));
        Model.erase(Key);
        break;
      case 2:
        test::StatementText(Where, "UPDATE t SET v = " + std::to_string(Value) + " WHERE id = " + std::to_string(Key));
        if (Has) Model[Key].V = Value;
        break;
      default: {
        const int Target = static_cast<int>(Random() % 50);
        if (!Has || Model.count(Target) != 0) break;
        test::StatementText(Where,
                            "UPDATE t SET id = " + std::to_string(Target) + " WHERE id = " + std::to_string(Key));
        Model[Target] = Model[Key];
        Model.erase(Key);
      }
    }
  };
  for (int Step = 0; Step < 150; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    const uint32_t Action = Random() % 10;
    if (Action >= 8) {
      Write(Action == 8 ? static_cast<TORVDatabaseManager&>(*Other) : static_cast<TORVDatabaseManager&>(*Database));
      continue;
    }
    const size_t Which = Random() % std::size(Cases);
    const TCase& Case = Cases[Which];
    SCOPED_TRACE(Case.Sql);
    const bool Null = Random() % 8 == 0;
    const int First = Which == 1 ? static_cast<int>(Random() % 9) : static_cast<int>(Random() % 52);
    const int Second = First + static_cast<int>(Random() % 6);
    TORVParamValues& Params = *Kept[Which]->GetParamValues();
    if (Null)
      Params.GetParams(0)->SetAsNull(true);
    else
      Params.GetParams(0)->SetAsInteger(First);
    if (Case.Params > 1) Params.GetParams(1)->SetAsInteger(Second);
    std::unique_ptr<TORVCursor> Cursor(Kept[Which]->Execute());
    std::string Expected;
    if (!Null)
      for (const auto& [Id, Row] : Model)
        if (Case.Selects(Id, Row, First, Second))
          Expected += std::to_string(Id) + "|" + std::to_string(Row.V) + "|" + Row.S + "\n";
    EXPECT_EQ(Sorted(test::CursorText(*Cursor)), Sorted(Expected)) << "values " << First << ", " << Second;
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
  EXPECT_EQ(test::StatementText(*Database, "SELECT COUNT(*) FROM t"), std::to_string(Model.size()) + "\n");
}

// Kept live selects over a table of a few hundred rows (so that a key
// equality's row or a few rows bound the index walk), whose client turns
// some runs' cursors to the other index (whose key is text, where the
// primary key is a number) before reading them, seeded against a model
// while both sessions write: each run's cursor, taking over what the last
// one left, bounds and orders its rows by its own index.
TEST_F(QueryRerun, KeptSelectsTurnedToAnotherIndexLeaveTheNextRunItsOwn) {
  const uint32_t Seed = test::TestSeed(60413);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  Run("CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, k VARCHAR(4), w INTEGER)");
  Run("CREATE INDEX rk ON r (k)");
  Run("INSERT INTO r SELECT a.id * 100 + b.id, 'k' || CAST((a.id * 37 + b.id * 11) MOD 97 AS VARCHAR(3)), b.id "
      "FROM t AS a, t AS b WHERE b.id <= 4");
  auto Key = [](int Number) { return "k" + std::to_string(Number); };
  std::map<int, std::pair<std::string, int>> Model;  // id to k, w
  for (int A = 1; A <= 40; ++A)
    for (int B = 1; B <= 4; ++B) Model[A * 100 + B] = {Key((A * 37 + B * 11) % 97), B};
  ASSERT_EQ(test::StatementText(*Database, "SELECT COUNT(*) FROM r"), std::to_string(Model.size()) + "\n");
  TORVLocalDatabaseManager* Other = WriterDatabase();
  struct TCase {
    const char* Sql;
    bool ByKey;  // the value is an id, else a k
  };
  const TCase Cases[] = {{"SELECT id, k, w FROM r WHERE id = ?", true}, {"SELECT id, k, w FROM r WHERE k = ?", false}};
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  auto RandomId = [&] { return static_cast<int>(Random() % 40 + 1) * 100 + static_cast<int>(Random() % 5); };
  for (int Step = 0; Step < 30; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    if (Random() % 5 == 0) {
      const int Id = RandomId();
      const std::string K = Key(static_cast<int>(Random() % 97));
      TORVDatabaseManager& Where = Random() % 2 == 0 ? static_cast<TORVDatabaseManager&>(*Other)
                                                     : static_cast<TORVDatabaseManager&>(*Database);
      if (Model.count(Id) == 0) {
        test::StatementText(Where, "INSERT INTO r VALUES (" + std::to_string(Id) + ", '" + K + "', 0)");
        Model[Id] = {K, 0};
      } else if (Random() % 2 == 0) {
        test::StatementText(Where, "DELETE FROM r WHERE id = " + std::to_string(Id));
        Model.erase(Id);
      } else {
        test::StatementText(Where, "UPDATE r SET k = '" + K + "' WHERE id = " + std::to_string(Id));
        Model[Id].first = K;
      }
      continue;
    }
    const size_t Which = Random() % std::size(Cases);
    const int Id = RandomId();
    const std::string K = Key(static_cast<int>(Random() % 97));
    TORVParamValue& Param = *Kept[Which]->GetParamValues()->GetParams(0);
    if (Cases[Which].ByKey)
      Param.SetAsInteger(Id);
    else
      Param.SetAsString(Utf8ToString(K));
    std::unique_ptr<TORVCursor> Cursor(Kept[Which]->Execute());
    // Left on the query's own index, or turned to one of the table's.
    const uint32_t Turn = Random() % 3;
    if (Turn > 0) Cursor->SetActiveIndex(static_cast<int32_t>(Turn - 1));
    const int32_t Active = Cursor->GetActiveIndex();
    const bool ByK = Active >= 0 && Cursor->GetIndexes()->GetIndex(Active)->GetName() == u"rk";
    SCOPED_TRACE(testing::Message() << Cases[Which].Sql << " with " << (Cases[Which].ByKey ? std::to_string(Id) : K)
                                    << ", index " << Active);
    std::multiset<std::string> Expected;
    for (const auto& [RowId, Row] : Model)
      if (Cases[Which].ByKey ? RowId == Id : Row.first == K)
        Expected.insert(std::to_string(RowId) + "|" + Row.first + "|" + std::to_string(Row.second));
    std::multiset<std::string> Got;
    std::istringstream In(test::CursorText(*Cursor));
    // The walk keeps to the active index's order: ids rise on the primary
    // key, k never falls on rk.
    std::pair<std::string, int> Last;
    for (std::string Line; std::getline(In, Line);) {
      Got.insert(Line);
      const size_t Bar = Line.find('|');
      const std::pair<std::string, int> Order(ByK ? Line.substr(Bar + 1, Line.find('|', Bar + 1) - Bar - 1) : "",
                                              ByK ? 0 : std::stoi(Line));
      if (Active >= 0 && Got.size() > 1) {
        EXPECT_TRUE(ByK ? Order.first >= Last.first : Order.second > Last.second) << Line;
      }
      Last = Order;
    }
    EXPECT_EQ(Got, Expected);
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}


// What a live cursor describes (its cursor columns, the columns under them
// with their origins, layout and key flags, its indexes and active index)
// and its rows.
std::string DescribedCursor(TORVCursor& Cursor) {
  std::ostringstream Out;
  TORVCursorColumns& Shown = *Cursor.GetCursorColumns();
  for (int32_t Index = 0; Index < Shown.GetCount(); ++Index) {
    TORVCursorColumn& Column = *Shown.GetCursorColumn(Index);
    TORVColumn& Source = *Column.GetSourceColumn();
    Out << StringToUtf8(Column.GetName()) << "[" << StringToUtf8(Column.GetDescription()) << "]"
        << Column.GetReadOnly() << " " << StringToUtf8(Source.GetName()) << "[" << StringToUtf8(Source.GetDescription())
        << "] " << Source.GetDataType() << "/" << Source.GetLength() << "/" << Source.GetSize() << " @"
        << Source.GetRowOffset() << " " << StringToUtf8(Source.GetOrigin()) << " key " << Source.GetOriginKey()
        << Source.GetOriginUnique() << Source.GetRequired() << Source.GetReadOnly() << Source.GetHidden() << "\n";
  }
  TORVColumns& Columns = *Cursor.GetColumns();
  Out << "columns " << Columns.GetCount() << " row " << Columns.GetRowsetRowSize() << "\n";
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    Out << StringToUtf8(Columns.GetColumn(Index)->GetName()) << "#" << Columns.GetColumn(Index)->GetID() << " ";
  Out << "\nrequired " << Columns.GetRequiredColumns()->GetCount() << " computed "
      << Columns.GetComputedColumns()->GetCount() << " generated " << Columns.GetGeneratedColumns()->GetCount()
      << " defaulted " << Columns.GetDefaultColumns()->GetCount();
  Out << "\nindexes";
  for (int32_t Index = 0; Index < Cursor.GetIndexes()->GetCount(); ++Index) {
    TORVIndex& Described = *Cursor.GetIndexes()->GetIndex(Index);
    TORVIndexColumns& Keys = *Described.GetIndexColumns();
    Out << " " << StringToUtf8(Described.GetName()) << "[" << StringToUtf8(Described.GetDescription()) << "] key "
        << Keys.GetKeySize() << "/" << Keys.GetRequiredPageSize() << " (";
    // The copy took its sizes from the table's index: its members give the
    // same (the list is the cursor's own, so working them out again harms
    // nothing).
    const int32_t KeySize = Keys.GetKeySize();
    const int32_t PageSize = Keys.GetRequiredPageSize();
    Keys.SetupKeyInformation();
    EXPECT_EQ(KeySize, Keys.GetKeySize()) << StringToUtf8(Described.GetName());
    EXPECT_EQ(PageSize, Keys.GetRequiredPageSize()) << StringToUtf8(Described.GetName());
    for (int32_t Key = 0; Key < Keys.GetCount(); ++Key)
      Out << StringToUtf8(Keys.GetIndexColumn(Key)->GetSourceColumn()->GetName()) << " ";
    Out << ")";
  }
  TORVBookmarkColumns& Bookmark = *Cursor.GetBookmarkColumns();
  Out << ", bookmark " << Bookmark.GetKeySize() << " (";
  for (int32_t Key = 0; Key < Bookmark.GetCount(); ++Key)
    Out << StringToUtf8(Bookmark.GetIndexColumn(Key)->GetSourceColumn()->GetName()) << " ";
  Out << "), active " << Cursor.GetActiveIndex() << "\n" << test::CursorText(Cursor);
  return Out.str();
}

// Prepared live SELECTs run again and again describe their cursor as a
// fresh statement's first run does, whatever the client did to the columns
// and indexes of the cursors it was given, while another session writes, and once
// prepared again after the table was altered, indexed, stripped of an index
// or dropped and made again with other columns. A held cursor keeps what it
// described.
TEST_F(QueryRerun, KeptLiveSelectsDescribeTheirCursorsAsFreshOnes) {
  const uint32_t Seed = test::TestSeed(78101);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  const std::vector<std::string> Sqls = {
      "SELECT * FROM t", "SELECT id, v, s FROM t", "SELECT s AS name, id FROM t WHERE v = 3",
      "SELECT v, id * 2 AS twice, s FROM t WHERE id < 9", "SELECT t.s AS first, t.s AS second FROM t WHERE id = 5",
      "SELECT id, UPPER(s) AS big FROM t"};
  std::vector<TORVStatementManager*> Kept;
  auto Prepare = [&] {
    Kept.clear();
    for (const std::string& Sql : Sqls) Kept.push_back(Database->PrepareStatement(Utf8ToString(Sql)));
  };
  auto FreeKept = [&] {
    for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
    Kept.clear();
  };
  // What the client may do to a cursor's descriptions before it frees it.
  auto Meddle = [&](TORVCursor& Cursor) {
    if (Random() % 3 == 0 && Cursor.GetIndexes()->GetCount() > 0) {
      TORVIndex& Index = *Cursor.GetIndexes()->GetIndex(0);
      Index.SetName(u"elsewhere");
      Index.SetDescription(u"indexed otherwise");
      Index.GetIndexColumns()->SetKeySize(Index.GetIndexColumns()->GetKeySize() + 8);
      Cursor.GetBookmarkColumns()->SetKeySize(1);
      return;
    }
    TORVCursorColumns& Shown = *Cursor.GetCursorColumns();
    TORVCursorColumn& Column = *Shown.GetCursorColumn(static_cast<int32_t>(Random() % Shown.GetCount()));
    TORVColumn& Source = *Column.GetSourceColumn();
    switch (Random() % 5) {
      case 0:
        Column.SetName(u"renamed");
        Column.SetDescription(u"told otherwise");
        break;
      case 1:
        Source.SetDescription(u"described otherwise");
        Source.SetOrigin(u"elsewhere.x");
        Source.SetOriginKey(!Source.GetOriginKey());
        break;
      case 2:
        Source.SetReadOnly(!Source.GetReadOnly());
        Column.SetReadOnly(!Column.GetReadOnly());
        break;
      case 3:
        if (Shown.GetCount() > 1) {
          // The list leaves its member to the caller.
          std::unique_ptr<TORVConfigObject> Gone(Shown.GetObjects(0));
          Shown.Delete(0);
        }
        break;
      default:
        Source.SetName(u"other");
        break;
    }
  };
  std::vector<std::unique_ptr<TORVCursor>> Held;
  std::vector<std::string> HeldText;
  auto RunRounds = [&](const std::string& Stage) {
    SCOPED_TRACE(Stage);
    for (int Round = 0; Round < 8; ++Round) {
      const size_t Which = Random() % Kept.size();
      SCOPED_TRACE(Sqls[Which] + ", round " + std::to_string(Round));
      if (Random() % 4 == 0) {
        const int Id = static_cast<int>(Random() % 12) + 1;
        test::StatementText(*Other, "UPDATE t SET s = 'w" + std::to_string(Round) + "' WHERE id = " +
                                        std::to_string(Id));
      }
      std::unique_ptr<TORVCursor> Cursor(Kept[Which]->Execute());
      ASSERT_NE(Cursor, nullptr);
      const std::string Text = DescribedCursor(*Cursor);
      TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Sqls[Which]));
      {
        std::unique_ptr<TORVCursor> FreshCursor(Fresh->Execute());
        EXPECT_EQ(Text, DescribedCursor(*FreshCursor));
      }
      Database->FreeStatementManager(Fresh);
      if (Random() % 3 == 0) {
        Held.push_back(std::move(Cursor));
        HeldText.push_back(Text);
      } else if (Random() % 2 == 0) {
        Meddle(*Cursor);
      }
    }
    for (size_t Index = 0; Index < Held.size(); ++Index) {
      // Only the cursor's rows may have moved on since.
      const std::string Now = DescribedCursor(*Held[Index]);
      EXPECT_EQ(Now.substr(0, Now.find("active")), HeldText[Index].substr(0, HeldText[Index].find("active")));
    }
    Held.clear();
    HeldText.clear();
  };
  Prepare();
  RunRounds("as made");
  FreeKept();
  test::StatementText(*Other, "ALTER TABLE t ADD COLUMN extra INTEGER");
  test::StatementText(*Other, "UPDATE t SET extra = id * 2 WHERE id < 20");
  Prepare();
  RunRounds("a column added");
  FreeKept();
  test::StatementText(*Other, "CREATE INDEX tv ON t (v)");
  Prepare();
  RunRounds("an index made");
  FreeKept();
  test::StatementText(*Other, "DROP INDEX tv FROM t");
  Prepare();
  RunRounds("the index dropped");
  FreeKept();
  test::StatementText(*Other, "DROP TABLE t");
  test::StatementText(*Other,
                      "CREATE TABLE t (s VARCHAR(30) DESCRIPTION 'text', v INTEGER NOT NULL, note VARCHAR(5), "
                      "id INTEGER NOT NULL PRIMARY KEY, UNIQUE (v))");
  for (int Id = 1; Id <= 12; ++Id)
    test::StatementText(*Other, "INSERT INTO t (id, v, s) VALUES (" + std::to_string(Id) + ", " +
                                    std::to_string(Id == 4 ? 3 : Id + 10) + ", 'n" + std::to_string(Id) + "')");
  Prepare();
  RunRounds("the table made again");
  FreeKept();
}

// Rows written in shuffled key order lie in several leaves of the
// filter's set, at numbers unlike their keys: each run names its one row
// wherever it lies, also beside rows deleted at the leaves' edges.
TEST_F(QueryRerun, AKeptPointSelectFindsItsRowInEveryLeafOfTheTable) {
  const uint32_t Seed = test::TestSeed(9173);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  Run("CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
  std::vector<int> Ids(700);
  for (int Index = 0; Index < 700; ++Index) Ids[static_cast<size_t>(Index)] = Index * 3;
  std::shuffle(Ids.begin(), Ids.end(), Random);
  TORVStatementManager* Insert = Database->PrepareStatement(u"INSERT INTO w VALUES (?, ?)");
  std::map<int, int> Model;
  for (const int Id : Ids) {
    Insert->GetParamValues()->GetParams(0)->SetAsInteger(Id);
    Insert->GetParamValues()->GetParams(1)->SetAsInteger(Id + 1);
    std::unique_ptr<TORVCursor>(Insert->Execute()).reset();
    Model[Id] = Id + 1;
  }
  Database->FreeStatementManager(Insert);
  // The rows at the edges of the first leaves, by the order they went in.
  for (const size_t Number : {255, 256, 511, 512}) {
    const int Id = Ids[Number];
    Run("DELETE FROM w WHERE id = " + std::to_string(Id));
    Model.erase(Id);
  }
  TORVStatementManager* Kept = Database->PrepareStatement(u"SELECT id, v FROM w WHERE id = ?");
  std::vector<int> Sought;
  for (int Id = -2; Id < 2105; ++Id) Sought.push_back(Id);
  std::shuffle(Sought.begin(), Sought.end(), Random);
  for (const int Id : Sought) {
    SCOPED_TRACE(testing::Message() << "id " << Id);
    Kept->GetParamValues()->GetParams(0)->SetAsInteger(Id);
    std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
    const auto Found = Model.find(Id);
    const std::string Expected =
        Found == Model.end() ? std::string() : std::to_string(Id) + "|" + std::to_string(Found->second) + "\n";
    ASSERT_EQ(test::CursorText(*Cursor), Expected);
    ASSERT_EQ(Cursor->GetRowCount(), Found == Model.end() ? 0 : 1);
  }
  Database->FreeStatementManager(Kept);
}

// A kept point SELECT by a primary key whose long text entries fill many
// index pages, run again and again while this session and another insert,
// delete and rename keys between the runs, so that pages split, merge and
// move their entries: a cursor standing on its one key goes straight to
// the page where the last probe of its index found an entry, and must find
// its own key there or descend. Each run, and a First and a Last on up to
// two cursors of earlier runs, give the model's row for their own key
// (none for a key that is gone); a join that seeks the table's rows by the
// same index leaves probes for other keys behind between them.
TEST_F(QueryRerun, AKeptPointSelectStandsOnlyOnItsOwnKeyAcrossPageChanges) {
  const uint32_t Seed = test::TestSeed(7853);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  Run("CREATE TABLE p (k VARCHAR(150) NOT NULL PRIMARY KEY, v INTEGER)");
  Run("CREATE TABLE q (k VARCHAR(150) NOT NULL PRIMARY KEY)");
  auto KeyOf = [](int Number) {
    std::string Text = std::to_string(Number);
    return "k" + std::string(4 - Text.size(), '0') + Text;
  };
  std::map<std::string, int> Model;
  for (int Number = 0; Number < 160; Number += 2) {
    Run("INSERT INTO p VALUES ('" + KeyOf(Number) + "', " + std::to_string(Number) + ")");
    Model[KeyOf(Number)] = Number;
  }
  std::set<std::string> Sought;
  for (int Number = 0; Number < 160; Number += 9) {
    Run("INSERT INTO q VALUES ('" + KeyOf(Number) + "')");
    Sought.insert(KeyOf(Number));
  }
  TORVLocalDatabaseManager* Other = WriterDatabase();
  auto Row = [&](const std::string& Key) {
    const auto Found = Model.find(Key);
    return Found == Model.end() ? std::string() : Key + "|" + std::to_string(Found->second) + "\n";
  };
  // The rows from First to the end, and from Last back to the start.
  auto Walks = [](TORVCursor& Cursor) {
    std::unique_ptr<TORVCursorRow> Values = Cursor.CreateRow(true);
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    auto Line = [&] {
      Cursor.GetCurrentRow(*Values, false);
      std::string Text;
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
        Text += (Index > 0 ? "|" : "") +
                StringToUtf8(Values->GetValues()
                                 ->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition())
                                 ->GetAsString());
      return Text + "\n";
    };
    std::string Forward;
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) Forward += Line();
    std::string Backward;
    for (Cursor.Last(); !Cursor.GetBOF(); Cursor.Prior()) Backward += Line();
    return std::make_pair(Forward, Backward);
  };
  TORVStatementManager* Kept = Database->PrepareStatement(u"SELECT k, v FROM p WHERE k = ?");
  TORVStatementManager* Join = Database->PrepareStatement(u"SELECT p.k, p.v FROM q, p WHERE p.k = q.k");
  struct TOpen {
    std::string Key;
    std::unique_ptr<TORVCursor> Cursor;
  };
  std::vector<TOpen> Open;
  for (int Step = 0; Step < 120; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    const int Number = static_cast<int>(Random() % 170);
    const std::string Key = KeyOf(Number);
    const uint32_t Action = Random() % 10;
    if (Action < 4) {
      Kept->GetParamValues()->GetParams(0)->SetAsString(Utf8ToString(Key));
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      const auto [Forward, Backward] = Walks(*Cursor);
      EXPECT_EQ(Forward, Row(Key));
      EXPECT_EQ(Backward, Row(Key));
      if (Random() % 3 == 0) {
        if (Open.size() == 2) Open.erase(Open.begin());
        Open.push_back({Key, std::move(Cursor)});
      }
    } else if (Action == 4) {
      // A run of new keys in one page's span splits it.
      for (int Next = Number; Next < Number + 8; ++Next) {
        if (Model.count(KeyOf(Next)) != 0) continue;
        Run("INSERT INTO p VALUES ('" + KeyOf(Next) + "', " + std::to_string(Next + 1000) + ")");
        Model[KeyOf(Next)] = Next + 1000;
      }
    } else if (Action == 5) {
      // A run of keys gone empties pages, which merge.
      const std::string Last = KeyOf(Number + 12);
      Run("DELETE FROM p WHERE k BETWEEN '" + Key + "' AND '" + Last + "'");
      Model.erase(Model.lower_bound(Key), Model.upper_bound(Last));
    } else if (Action == 6) {
      const std::string Target = KeyOf(static_cast<int>(Random() % 170));
      if (Model.count(Key) != 0 && Model.count(Target) == 0) {
        test::StatementText(*Other, "UPDATE p SET k = '" + Target + "' WHERE k = '" + Key + "'");
        Model[Target] = Model[Key];
        Model.erase(Key);
      }
    } else if (Action == 7) {
      if (Model.count(Key) == 0) {
        test::StatementText(*Other, "INSERT INTO p VALUES ('" + Key + "', " + std::to_string(Number + 2000) + ")");
        Model[Key] = Number + 2000;
      } else {
        test::StatementText(*Other, "DELETE FROM p WHERE k = '" + Key + "'");
        Model.erase(Key);
      }
    } else {
      std::string Expected;
      for (const std::string& Wanted : Sought) Expected += Row(Wanted);
      std::unique_ptr<TORVCursor> Cursor(Join->Execute());
      std::string Got = test::CursorText(*Cursor);
      std::istringstream Lines(Got);
      std::set<std::string> Sorted;
      for (std::string Line; std::getline(Lines, Line);) Sorted.insert(Line + "\n");
      std::string Joined;
      for (const std::string& Line : Sorted) Joined += Line;
      EXPECT_EQ(Joined, Expected);
    }
    for (TOpen& Held : Open) {
      const auto [Forward, Backward] = Walks(*Held.Cursor);
      EXPECT_EQ(Forward, Row(Held.Key)) << "open key " << Held.Key;
      EXPECT_EQ(Backward, Row(Held.Key)) << "open key " << Held.Key;
    }
  }
  Open.clear();
  Database->FreeStatementManager(Join);
  Database->FreeStatementManager(Kept);
  std::string All;
  for (const auto& [Key, Value] : Model) All += Key + "|" + std::to_string(Value) + "\n";
  EXPECT_EQ(test::StatementText(*Database, "SELECT k, v FROM p ORDER BY k"), All);
}


// The one row of a kept point SELECT under a sequence range of its cursor,
// which bounds the index walk beside the key's own one-row range: ranges
// that take in the row, ranges past it, and the range cancelled, each
// read forward and backward, for keys found and missing, run after run.
TEST_F(QueryRerun, ASequenceRangeOverAPointSelectsOneRowKeepsOrDropsIt) {
  TORVStatementManager* Kept = Database->PrepareStatement(u"SELECT id, v FROM t WHERE id = ?");
  auto Walks = [](TORVCursor& Cursor) {
    std::unique_ptr<TORVCursorRow> Values = Cursor.CreateRow(true);
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    auto Line = [&] {
      Cursor.GetCurrentRow(*Values, false);
      return StringToUtf8(
          Values->GetValues()->GetItems(Columns.GetCursorColumn(0)->GetSourceColumn()->GetPosition())->GetAsString());
    };
    std::string Text;
    for (Cursor.First(); !Cursor.GetEOF(); Cursor.Next()) Text += Line() + ";";
    Text += "/";
    for (Cursor.Last(); !Cursor.GetBOF(); Cursor.Prior()) Text += Line() + ";";
    return Text;
  };
  struct TCase {
    int Start, End;
    bool Keeps;
  };
  const TCase Ranges[] = {{1, 1, true}, {1, 5, true}, {2, 3, false}, {2, 2, false}};
  for (int Key : {7, 40, 41, 1, 7}) {
    SCOPED_TRACE(testing::Message() << "key " << Key);
    const bool Found = Key <= 40;
    const std::string Row = Found ? std::to_string(Key) + ";" : "";
    Kept->GetParamValues()->GetParams(0)->SetAsInteger(Key);
    std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
    EXPECT_EQ(Walks(*Cursor), Row + "/" + Row);
    for (const auto& [Start, End, Keeps] : Ranges) {
      SCOPED_TRACE(testing::Message() << "range " << Start << " to " << End);
      Cursor->SetSequenceRange(Start, End);
      const std::string Shown = Keeps ? Row : "";
      EXPECT_EQ(Walks(*Cursor), Shown + "/" + Shown);
      Cursor->CancelSequenceRange();
      EXPECT_EQ(Walks(*Cursor), Row + "/" + Row);
    }
  }
  Database->FreeStatementManager(Kept);
}


// Kept live selects on a table whose keys lie past its first column, under
// a unique index and an index over two columns, run again and again with
// new values (missing keys and NULL among them) while another session
// writes between the runs. Each run's cursor, and a cursor of a statement
// prepared afresh, read their rows, turn to the two-column index and read
// them in its order, find a tag there, and turn back to stand on their last
// row: both answer alike. A cursor whose indexes its client renamed and
// resized leaves the next run's cursor the table's own.
TEST_F(QueryRerun, KeptSelectsAnswerAsFreshOnesThroughEveryIndex) {
  Run("CREATE TABLE m (a VARCHAR(8), note VARCHAR(4), id INTEGER NOT NULL PRIMARY KEY, code INTEGER, "
      "tag VARCHAR(6), UNIQUE (code))");
  Run("CREATE INDEX mt ON m (tag, a)");
  for (int Id = 1; Id <= 30; ++Id)
    Run("INSERT INTO m (a, id, code, tag) VALUES ('a" + std::to_string(Id % 11) + "', " + std::to_string(Id) + ", " +
        std::to_string(Id * 7) + ", 't" + std::to_string(Id % 4) + "')");
  const uint32_t Seed = test::TestSeed(50321);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  struct TCase {
    const char* Sql;
    bool Text;  // the value is a tag, else a number
  };
  const TCase Cases[] = {{"SELECT * FROM m WHERE id = ?", false},
                         {"SELECT id, code, tag FROM m WHERE code = ?", false},
                         {"SELECT tag, a, id FROM m WHERE tag = ?", true},
                         {"SELECT * FROM m WHERE a = ?", true}};
  // The value a run asks for: often a missing one, now and then NULL.
  auto Bind = [&](TORVParamValue& Param, const TCase& Case, uint32_t Draw) {
    if (Draw % 9 == 0) {
      Param.SetAsNull(true);
    } else if (Case.Text) {
      Param.SetAsString(Utf8ToString((Draw % 2 == 0 ? "t" : "a") + std::to_string(Draw % 13)));
    } else {
      Param.SetAsInteger(static_cast<int32_t>(Draw % 280));
    }
  };
  // What a client reads of one run's cursor, through each of its indexes.
  auto Read = [](TORVCursor& Cursor, uint32_t Draw) {
    std::string Text = test::CursorText(Cursor);
    Cursor.SetActiveIndexName(u"mt");
    Text += "by tag:\n" + test::CursorText(Cursor);
    TORVContainedCursorKeyValues Tag(&Cursor);
    // Only the tag takes part; the list gives up the name without freeing it.
    while (Tag.GetCount() > 1) {
      std::unique_ptr<TORVValue> Dropped(Tag.GetItems(Tag.GetCount() - 1));
      Tag.Delete(Tag.GetCount() - 1);
    }
    Tag.GetItems(0)->SetAsString(Utf8ToString("t" + std::to_string(Draw % 5)));
    const bool Found = Cursor.Find(Tag, true, false);
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    auto Current = [&] {
      if (Cursor.GetEOF() || Cursor.GetBOF()) return std::string("none\n");
      Cursor.GetCurrentRow(*Row, false);
      std::string Line;
      TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
        TORVValue& Value =
            *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
        Line += (Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString())) + "|";
      }
      return Line + "\n";
    };
    Text += "found " + std::to_string(Found) + " at " + Current();
    Cursor.SetActiveIndexName(u"");
    Cursor.Last();
    Text += "last " + Current();
    return Text;
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  for (int Step = 0; Step < 60; ++Step) {
    const size_t Which = Random() % Kept.size();
    const TCase& Case = Cases[Which];
    const uint32_t Draw = static_cast<uint32_t>(Random());
    SCOPED_TRACE(testing::Message() << "step " << Step << ", " << Case.Sql << ", draw " << Draw);
    if (Random() % 4 == 0) {
      const int Id = static_cast<int>(Random() % 40) + 1;
      switch (Random() % 3) {
        case 0:
          test::StatementText(*Other, "DELETE FROM m WHERE id = " + std::to_string(Id));
          break;
        case 1:
          test::StatementText(*Other, "UPDATE m SET tag = 't" + std::to_string(Id % 5) + "', a = 'a" +
                                          std::to_string(Id % 13) + "' WHERE id = " + std::to_string(Id));
          break;
        default:
          test::StatementText(*Other, "DELETE FROM m WHERE id = " + std::to_string(Id));
          test::StatementText(*Other, "INSERT INTO m (a, id, code, tag) VALUES ('a" + std::to_string(Id % 7) +
                                          "', " + std::to_string(Id) + ", " + std::to_string(Id * 7) + ", 't" +
                                          std::to_string(Id % 3) + "')");
          break;
      }
    }
    Bind(*Kept[Which]->GetParamValues()->GetParams(0), Case, Draw);
    std::string Text;
    {
      std::unique_ptr<TORVCursor> Cursor(Kept[Which]->Execute());
      ASSERT_NE(Cursor, nullptr);
      Text = Read(*Cursor, Draw);
    }
    TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Case.Sql));
    Bind(*Fresh->GetParamValues()->GetParams(0), Case, Draw);
    {
      std::unique_ptr<TORVCursor> Cursor(Fresh->Execute());
      EXPECT_EQ(Text, Read(*Cursor, Draw));
    }
    Database->FreeStatementManager(Fresh);
  }
  // The client renames and resizes the indexes of a run's cursor: the
  // next run's cursor has the table's.
  auto Described = [](TORVCursor& Cursor) {
    std::string Text;
    TORVCursorIndexes& Indexes = *Cursor.GetIndexes();
    for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number) {
      TORVIndex& Index = *Indexes.GetIndex(Number);
      Text += StringToUtf8(Index.GetName()) + " " + StringToUtf8(Index.GetDescription()) + " " +
              std::to_string(Index.GetIndexColumns()->GetKeySize()) + "\n";
    }
    return Text;
  };
  TORVStatementManager& Point = *Kept[0];
  Point.GetParamValues()->GetParams(0)->SetAsInteger(5);
  std::string Before;
  {
    std::unique_ptr<TORVCursor> Cursor(Point.Execute());
    Before = Described(*Cursor);
    for (int32_t Number = 0; Number < Cursor->GetIndexes()->GetCount(); ++Number) {
      TORVIndex& Index = *Cursor->GetIndexes()->GetIndex(Number);
      Index.SetName(u"elsewhere" + IntToString(Number));
      Index.SetDescription(u"indexed otherwise");
      Index.GetIndexColumns()->SetKeySize(Index.GetIndexColumns()->GetKeySize() + 8);
    }
  }
  for (int Run = 0; Run < 2; ++Run) {
    std::unique_ptr<TORVCursor> Cursor(Point.Execute());
    EXPECT_EQ(Described(*Cursor), Before) << "run " << Run;
    EXPECT_EQ(test::StatementText(*Database, "SELECT * FROM m WHERE id = 5"), test::CursorText(*Cursor));
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Kept point selects on whole-number keys (a SMALLINT and a BIGINT primary
// key, an INTEGER one, and a unique INTEGER column) answer as statements
// prepared afresh, read forwards, backwards and stepped past their row,
// while this session writes inside a transaction it then commits or rolls
// back, and another session deletes, updates, moves and re-inserts rows
// between the runs. The key comes as a number of the column's width or
// wider, as text, as a decimal (whole or not), or NULL, and is often
// missing.
TEST_F(QueryRerun, KeptWholeNumberKeySelectsAnswerAsFreshOnesAcrossBothSessionsWrites) {
  Run("CREATE TABLE ws (k SMALLINT NOT NULL PRIMARY KEY, v INTEGER)");
  Run("CREATE TABLE wb (k BIGINT NOT NULL PRIMARY KEY, v INTEGER)");
  Run("CREATE TABLE wu (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, v INTEGER, UNIQUE (k))");
  // Past 100 rows, a run's one row takes no more than 1 in 100 of its
  // table, which narrows the index walk to that row's keys.
  constexpr int Keys = 240;
  // The stored key of key number N in each table: BIGINT keys lie past
  // 32 bits.
  struct TCase {
    const char* Table;
    const char* Sql;
    int64_t Base;
  };
  const TCase Cases[] = {{"ws", "SELECT k, v FROM ws WHERE k = ?", 0},
                         {"wb", "SELECT k, v FROM wb WHERE k = ?", int64_t{5000000000}},
                         {"t", "SELECT id, v, s FROM t WHERE id = ?", 0},
                         {"wu", "SELECT id, k, v FROM wu WHERE k = ?", 100}};
  int NextId = 1;  // wu's ids, never used again
  auto Insert = [&NextId](const TCase& Case, int64_t Key, int V) {
    const std::string K = std::to_string(Key);
    if (std::string(Case.Table) == "wu")
      return "INSERT INTO wu VALUES (" + std::to_string(NextId++) + ", " + K + ", " + std::to_string(V) + ")";
    if (std::string(Case.Table) == "t") return "INSERT INTO t VALUES (" + K + ", " + std::to_string(V) + ", 'n')";
    return std::string("INSERT INTO ") + Case.Table + " VALUES (" + K + ", " + std::to_string(V) + ")";
  };
  for (const TCase& Case : Cases)
    for (int N = std::string(Case.Table) == "t" ? 41 : 1; N <= Keys; N += 2) Run(Insert(Case, Case.Base + N, N * 3));
  const uint32_t Seed = test::TestSeed(88117);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  // The value a run asks for, by Draw.
  auto Bind = [&](TORVParamValue& Param, const TCase& Case, uint32_t Draw) {
    const int64_t Key = Case.Base + static_cast<int64_t>(Draw % (Keys + 3));
    switch (Draw / 7 % 7) {
      case 0: Param.SetAsNull(true); break;
      case 1: Param.SetAsString(Utf8ToString(std::to_string(Key))); break;
      case 2: Param.SetAsDouble(static_cast<double>(Key) + (Draw % 2 == 0 ? 0.0 : 0.5)); break;
      case 3: Param.SetAsLargeInt(Key); break;
      default:
        if (Key > INT32_MAX)
          Param.SetAsLargeInt(Key);
        else
          Param.SetAsInteger(static_cast<int32_t>(Key));
        break;
    }
  };
  // Every row a client reads of a run: forwards, backwards, and a step
  // past the first row and back; or "error N" when the run raises.
  auto Answer = [](TORVStatementManager& Statement) {
    try {
      std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
      std::string Text = test::CursorText(*Cursor);
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      auto Read = [&] {
        Cursor->GetCurrentRow(*Row, false);
        const int32_t First = Cursor->GetCursorColumns()->GetCursorColumn(0)->GetSourceColumn()->GetPosition();
        return StringToUtf8(Row->GetValues()->GetItems(First)->GetAsString()) + ";";
      };
      auto Current = [&] { return Cursor->GetEOF() || Cursor->GetBOF() ? std::string("none;") : Read(); };
      Text += "back:";
      for (Cursor->Last(); !Cursor->GetBOF(); Cursor->Prior()) Text += Read();
      Cursor->First();
      Cursor->Next();
      Text += " past " + Current();
      Cursor->Prior();
      Text += " back " + Current();
      return Text;
    } catch (const EORVException& Error) {
      return "error " + std::to_string(Error.ErrorCode());
    }
  };
  // A write to key number N of Case's table through Where.
  auto Write = [&](TORVDatabaseManager& Where, const TCase& Case) {
    const int64_t Key = Case.Base + static_cast<int64_t>(Random() % (Keys + 3));
    const std::string Column = std::string(Case.Table) == "t" ? "id" : "k";
    const std::string At = " WHERE " + Column + " = " + std::to_string(Key);
    const int V = static_cast<int>(Random() % 1000);
    const bool Has = test::StatementText(Where, std::string("SELECT v FROM ") + Case.Table + At) != "";
    switch (Random() % 4) {
      case 0:
        test::StatementText(Where, std::string("DELETE FROM ") + Case.Table + At);
        break;
      case 1:
        if (Has) test::StatementText(Where, std::string("UPDATE ") + Case.Table + " SET v = " + std::to_string(V) + At);
        break;
      case 2:
        // The same key again, on a row of its own.
        test::StatementText(Where, std::string("DELETE FROM ") + Case.Table + At);
        test::StatementText(Where, Insert(Case, Key, V));
        break;
      default: {
        const int64_t To = Case.Base + static_cast<int64_t>(Random() % (Keys + 3));
        const bool Free =
            test::StatementText(Where, std::string("SELECT v FROM ") + Case.Table + " WHERE " + Column + " = " +
                                           std::to_string(To)) == "";
        if (Has && Free)
          test::StatementText(Where, std::string("UPDATE ") + Case.Table + " SET " + Column + " = " +
                                         std::to_string(To) + At);
        break;
      }
    }
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Sql)));
  // What a whole number or its text must answer, read forwards and
  // backwards: the row of the table's full read whose key is that number.
  auto Expected = [&](const TCase& Case, int64_t Key) {
    const std::string Sql = Case.Sql;
    std::istringstream In(test::StatementText(*Database, Sql.substr(0, Sql.find(" WHERE"))));
    const size_t KeyColumn = std::string(Case.Table) == "wu" ? 1 : 0;
    for (std::string Line; std::getline(In, Line);) {
      std::vector<std::string> Values;
      std::istringstream Fields(Line);
      for (std::string Field; std::getline(Fields, Field, '|');) Values.push_back(Field);
      if (Values.at(KeyColumn) == std::to_string(Key))
        return Line + "\nback:" + Values[0] + ";";
    }
    return std::string("back:");
  };
  auto Compare = [&](size_t Which, uint32_t Draw) {
    const TCase& Case = Cases[Which];
    SCOPED_TRACE(testing::Message() << Case.Sql << ", draw " << Draw);
    Bind(*Kept[Which]->GetParamValues()->GetParams(0), Case, Draw);
    const std::string Text = Answer(*Kept[Which]);
    TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Case.Sql));
    Bind(*Fresh->GetParamValues()->GetParams(0), Case, Draw);
    EXPECT_EQ(Text, Answer(*Fresh));
    Database->FreeStatementManager(Fresh);
    const uint32_t Form = Draw / 7 % 7;
    if (Form == 1 || Form >= 3) {
      EXPECT_EQ(Text.substr(0, Text.find(" past")), Expected(Case, Case.Base + static_cast<int64_t>(Draw % (Keys + 3))));
    }
  };
  for (int Step = 0; Step < 90; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    const size_t Which = Random() % Kept.size();
    const uint32_t Draw = static_cast<uint32_t>(Random());
    switch (Random() % 4) {
      case 0:
        Write(*Other, Cases[Which]);
        Compare(Which, Draw);
        break;
      case 1: {
        // The runs see this session's own writes before they are
        // committed, and the table as it was after a rollback.
        const bool Keep = Random() % 2 == 0;
        Database->StartTransaction({}, -1);
        Compare(Which, Draw);
        Write(*Database, Cases[Which]);
        Compare(Which, Draw);
        Write(*Database, Cases[Which]);
        Compare(Which, static_cast<uint32_t>(Random()));
        if (Keep)
          Database->Commit(true, false);
        else
          Database->Rollback();
        Compare(Which, Draw);
        break;
      }
      default:
        Compare(Which, Draw);
        break;
    }
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Kept live selects on a table whose rows fill several leaves of a filter
// bitmap (a point select by key, a key range, a condition on a column
// without index), run again with new values against a model while another
// session deletes, re-inserts (the row comes back under a new row number)
// and updates rows between the runs: each run's rows are the model's, a
// missing key and a NULL key give none, and the cursor of the run before,
// still held by its caller, answers for its own values after the next run.
TEST_F(QueryRerun, KeptSelectsOverRowsInManyBitmapLeavesFollowAModel) {
  const uint32_t Seed = test::TestSeed(40417);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  constexpr int Rows = 700;
  Run("CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
  std::map<int, int> Model;
  {
    TORVStatementManager* Insert = Database->PrepareStatement(u"INSERT INTO w VALUES (?, ?)");
    for (int Id = 1; Id <= Rows; ++Id) {
      Insert->GetParamValues()->GetParams(0)->SetAsInteger(Id);
      Insert->GetParamValues()->GetParams(1)->SetAsInteger(Id % 11);
      std::unique_ptr<TORVCursor>(Insert->Execute()).reset();
      Model[Id] = Id % 11;
    }
    Database->FreeStatementManager(Insert);
  }
  TORVLocalDatabaseManager* Other = WriterDatabase();
  struct TQuery {
    const char* Sql;
    int Params;
  };
  const TQuery Queries[] = {
      {"SELECT id, v FROM w WHERE id = ?", 1},
      {"SELECT id, v FROM w WHERE id BETWEEN ? AND ?", 2},
      {"SELECT id, v FROM w WHERE v = ?", 1},
  };
  // The model's rows for a query and its values (nullopt: NULL), in key order.
  auto Expected = [&](size_t Which, const std::vector<std::optional<int>>& Values) {
    std::string Text;
    for (const auto& [Id, V] : Model) {
      bool Match = false;
      if (Which == 0) Match = Values[0] && Id == *Values[0];
      if (Which == 1) Match = Values[0] && Values[1] && Id >= *Values[0] && Id <= *Values[1];
      if (Which == 2) Match = Values[0] && V == *Values[0];
      if (Match) Text += std::to_string(Id) + "|" + std::to_string(V) + "\n";
    }
    return Text;
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TQuery& Query : Queries) Kept.push_back(Database->PrepareStatement(Utf8ToString(Query.Sql)));
  struct THeld {
    size_t Which;
    std::vector<std::optional<int>> Values;
    std::unique_ptr<TORVCursor> Cursor;
  };
  std::optional<THeld> Held;
  for (int Step = 0; Step < 150; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    const uint32_t Action = Random() % 10;
    if (Action < 7) {
      const size_t Which = Random() % std::size(Queries);
      std::vector<std::optional<int>> Values;
      for (int Index = 0; Index < Queries[Which].Params; ++Index) {
        std::optional<int> Value;
        if (Random() % 12 != 0) Value = Which == 2 ? static_cast<int>(Random() % 12) : static_cast<int>(Random() % 760);
        if (Which == 1 && Index == 1 && Value && Values[0]) Value = *Values[0] + static_cast<int>(Random() % 300);
        TORVParamValue& Param = *Kept[Which]->GetParamValues()->GetParams(Index);
        if (Value)
          Param.SetAsInteger(*Value);
        else
          Param.SetAsNull(true);
        Values.push_back(Value);
      }
      std::unique_ptr<TORVCursor> Cursor(Kept[Which]->Execute());
      EXPECT_EQ(test::CursorText(*Cursor), Expected(Which, Values)) << Queries[Which].Sql;
      if (Held) {
        EXPECT_EQ(test::CursorText(*Held->Cursor), Expected(Held->Which, Held->Values))
            << "held " << Queries[Held->Which].Sql;
      }
      if (Random() % 2 == 0)
        Held = THeld{Which, Values, std::move(Cursor)};
      else
        Held.reset();
    } else {
      // A held cursor reads its condition again after another session's
      // write, with the values as they are now: it is checked up to here.
      Held.reset();
      const int Key = 1 + static_cast<int>(Random() % 760);
      const int Value = static_cast<int>(Random() % 12);
      if (Action == 7 && Model.count(Key) != 0) {
        test::StatementText(*Other, "DELETE FROM w WHERE id = " + std::to_string(Key));
        Model.erase(Key);
      } else if (Action == 8 && Model.count(Key) == 0) {
        test::StatementText(*Other,
                            "INSERT INTO w VALUES (" + std::to_string(Key) + ", " + std::to_string(Value) + ")");
        Model[Key] = Value;
      } else if (Model.count(Key) != 0) {
        test::StatementText(*Other,
                            "UPDATE w SET v = " + std::to_string(Value) + " WHERE id = " + std::to_string(Key));
        Model[Key] = Value;
      }
    }
  }
  Held.reset();
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}


// What a result cursor answers before its client touches it.
std::string FreshState(TORVCursor& Cursor) {
  std::ostringstream Out;
  Out << StringToUtf8(Cursor.GetName()) << " ro " << Cursor.GetReadOnly() << " active " << Cursor.GetActiveIndex()
      << " filters " << Cursor.GetFiltersInEffect() << " range " << Cursor.GetRangeInEffect() << " bof "
      << Cursor.GetBOF() << " eof " << Cursor.GetEOF() << " rows " << Cursor.GetRowCount() << " of "
      << Cursor.GetTotalRowCount() << "\n";
  TORVCursorColumns& Shown = *Cursor.GetCursorColumns();
  for (int32_t Index = 0; Index < Shown.GetCount(); ++Index) {
    TORVCursorColumn& Column = *Shown.GetCursorColumn(Index);
    Out << StringToUtf8(Column.GetName()) << Column.GetReadOnly() << "["
        << StringToUtf8(Column.GetSourceColumn()->GetDescription()) << "] ";
  }
  Out << "\n" << test::CursorText(Cursor);
  // The first filter a client makes takes the handle a new cursor's first
  // one takes, whatever filters a client of an earlier run made.
  const int32_t Handle = Cursor.CreateFilter(u"v >= 0", false, false, false);
  Out << "filter " << Handle << "\n";
  Cursor.DropFilter(Handle);
  // Backwards from the end, as a client pages back.
  Cursor.Last();
  std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
  TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
  for (int Guard = 0; !Cursor.GetBOF() && Guard < 100; ++Guard) {
    Cursor.GetCurrentRow(*Row, false);
    for (int32_t Column = 0; Column < Columns.GetCount(); ++Column)
      Out << StringToUtf8(
                 Row->GetValues()->GetItems(Columns.GetCursorColumn(Column)->GetSourceColumn()->GetPosition())->GetAsString())
          << "|";
    Out << "\n";
    Cursor.Prior();
  }
  Cursor.First();
  return Out.str();
}

// What a newly prepared statement of Sql answers with Id as its parameter.
std::string FreshStateOf(TORVLocalDatabaseManager& Database, const std::string& Sql, int32_t Id) {
  TORVStatementManager* Fresh = Database.PrepareStatement(Utf8ToString(Sql));
  Fresh->GetParamValues()->GetParams(0)->SetAsInteger(Id);
  std::string State;
  {
    std::unique_ptr<TORVCursor> FreshCursor(Fresh->Execute());
    State = FreshState(*FreshCursor);
  }
  Database.FreeStatementManager(Fresh);
  return State;
}

// A statement's next run starts the cursor its last client freed again
// rather than making one: whatever that client left in it (a walk to its
// end, a filter, a sequence range, another index, a row it locked or
// wrote, a changed column), each run, by a key, a case-blind text key or a
// value, found, missing or NULL, answers as a fresh statement's run does
// and as a model of the table says, while another session deletes,
// updates and inserts again between the runs, and while cursors of
// earlier runs stay open, move and write. A row a freed cursor locked is
// free for the other session.
TEST_F(QueryRerun, ARunAfterAClientLeftItsCursorInAnyStateAnswersAsAFreshOne) {
  const uint32_t Seed = test::TestSeed(24117);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  Run("CREATE TABLE k (id INTEGER NOT NULL PRIMARY KEY, n VARCHAR(10) COLLATE ENU_CI UNIQUE, v INTEGER)");
  Run("CREATE INDEX kv ON k (v)");
  struct TRowK {
    std::string N;  // empty for NULL
    int V;
  };
  std::map<int, TRowK> Model;
  auto Write = [&](TORVDatabaseManager& Where, int Id, const TRowK& Row) {
    const std::string N = Row.N.empty() ? "NULL" : "'" + Row.N + "'";
    if (Model.count(Id) != 0)
      test::StatementText(Where, "UPDATE k SET n = " + N + ", v = " + std::to_string(Row.V) + " WHERE id = " +
                                     std::to_string(Id));
    else
      test::StatementText(Where, "INSERT INTO k VALUES (" + std::to_string(Id) + ", " + N + ", " +
                                     std::to_string(Row.V) + ")");
    Model[Id] = Row;
  };
  for (int Id = 1; Id <= 24; ++Id) Write(*Database, Id, {Id == 24 ? "" : "Name" + std::to_string(Id), Id % 4});
  TORVLocalDatabaseManager* Other = WriterDatabase();
  struct TQuery {
    const char* Sql;
    int Kind;  // 0: id, 1: n, 2: v
  };
  const TQuery Queries[] = {{"SELECT id, n, v FROM k WHERE id = ?", 0},
                            {"SELECT n, id, v FROM k WHERE n = ?", 1},
                            {"SELECT id, v, n FROM k WHERE v = ?", 2}};
  std::vector<TORVStatementManager*> Kept;
  for (const TQuery& Query : Queries) Kept.push_back(Database->PrepareStatement(Utf8ToString(Query.Sql)));
  // A value for a query's parameter: mostly one the table holds, else a
  // missing one or NULL (nullopt); text in a random case.
  auto Value = [&](int Kind) -> std::optional<std::string> {
    const uint32_t Pick = Random() % 10;
    if (Pick == 0) return std::nullopt;
    const int Number = static_cast<int>(Random() % (Pick == 1 ? 40 : 26)) + (Pick == 1 ? 30 : 1);
    if (Kind == 2) return std::to_string(Number % 5);
    if (Kind == 0) return std::to_string(Number);
    std::string Text = "name" + std::to_string(Number);
    if (Random() % 2 == 0) std::transform(Text.begin(), Text.end(), Text.begin(), ::toupper);
    return Text;
  };
  auto Bind = [](TORVStatementManager& Statement, int Kind, const std::optional<std::string>& Key) {
    TORVParamValue& Param = *Statement.GetParamValues()->GetParams(0);
    if (!Key)
      Param.SetAsNull(true);
    else if (Kind == 1)
      Param.SetAsString(Utf8ToString(*Key));
    else
      Param.SetAsInteger(std::stoi(*Key));
  };
  auto Upper = [](std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(), ::toupper);
    return Text;
  };
  // The model's rows in the query's index order, as its select list shows them.
  auto Expected = [&](int Kind, const std::optional<std::string>& Key) {
    std::vector<std::pair<std::string, std::string>> Rows;  // order key, text
    for (const auto& [Id, Row] : Model) {
      const bool Match = Key && (Kind == 0   ? Id == std::stoi(*Key)
                                 : Kind == 1 ? !Row.N.empty() && Upper(Row.N) == Upper(*Key)
                                             : Row.V == std::stoi(*Key));
      if (!Match) continue;
      const std::string Id_ = std::to_string(Id), V = std::to_string(Row.V), N = Row.N.empty() ? "NULL" : Row.N;
      Rows.emplace_back(std::string(10 - Id_.size(), '0') + Id_,
                        Kind == 0 ? Id_ + "|" + N + "|" + V : Kind == 1 ? N + "|" + Id_ + "|" + V
                                                                        : Id_ + "|" + V + "|" + N);
    }
    std::sort(Rows.begin(), Rows.end());
    std::string Text;
    for (const auto& Entry : Rows) Text += Entry.second + "\n";
    return Text;
  };
  std::vector<std::unique_ptr<TORVCursor>> Held;
  for (int Step = 0; Step < 120; ++Step) {
    SCOPED_TRACE(testing::Message() << "step " << Step);
    if (Random() % 4 == 0) {
      // The other session deletes, updates or writes a row again.
      const int Id = static_cast<int>(Random() % 28) + 1;
      if (Model.count(Id) != 0 && Random() % 2 == 0) {
        test::StatementText(*Other, "DELETE FROM k WHERE id = " + std::to_string(Id));
        Model.erase(Id);
      } else {
        Write(*Other, Id, {Random() % 6 == 0 ? "" : "Name" + std::to_string(Id), static_cast<int>(Random() % 5)});
      }
      continue;
    }
    const size_t Which = Random() % std::size(Queries);
    const int Kind = Queries[Which].Kind;
    const std::optional<std::string> Key = Value(Kind);
    SCOPED_TRACE(testing::Message() << Queries[Which].Sql << " with " << Key.value_or("NULL"));
    Bind(*Kept[Which], Kind, Key);
    std::unique_ptr<TORVCursor> Cursor(Kept[Which]->Execute());
    ASSERT_NE(Cursor, nullptr);
    const std::string State = FreshState(*Cursor);
    TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Queries[Which].Sql));
    Bind(*Fresh, Kind, Key);
    {
      std::unique_ptr<TORVCursor> FreshCursor(Fresh->Execute());
      EXPECT_EQ(State, FreshState(*FreshCursor));
    }
    Database->FreeStatementManager(Fresh);
    EXPECT_EQ(test::CursorText(*Cursor), Expected(Kind, Key));
    // What the client leaves in the cursor before it frees it.
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
    const int32_t IdAt = Columns.GetCursorColumn(Kind == 1 ? 1 : 0)->GetSourceColumn()->GetPosition();
    const int32_t VAt = Columns.GetCursorColumn(Kind == 2 ? 1 : 2)->GetSourceColumn()->GetPosition();
    int LockedId = 0;
    switch (Random() % 10) {
      case 0:
        Cursor->Last();
        Cursor->Next();
        break;
      case 1:
        Cursor->ActivateFilter(Cursor->CreateFilter(u"v < 2", false, false, false));
        break;
      case 2:
        Cursor->SetSequenceRange(2, 3);
        break;
      case 3:
        Cursor->SetActiveIndex(static_cast<int32_t>(Random() % 3));
        break;
      case 4:
        if (Cursor->GetEOF()) break;
        Cursor->GetCurrentRow(*Row, false);
        LockedId = Row->GetValues()->GetItems(IdAt)->GetAsInteger();
        Cursor->LockRow(*Row, 0, 0);
        break;
      case 5: {
        if (Cursor->GetEOF()) break;
        Cursor->GetCurrentRow(*Row, false);
        const int Id = Row->GetValues()->GetItems(IdAt)->GetAsInteger();
        const int V = static_cast<int>(Random() % 5);
        Row->GetValues()->GetItems(VAt)->SetAsInteger(V);
        Cursor->Update(*Row);
        Model[Id].V = V;
        break;
      }
      case 6:
        Columns.GetCursorColumn(0)->SetName(u"renamed");
        Columns.GetCursorColumn(0)->GetSourceColumn()->SetDescription(u"told otherwise");
        Columns.GetCursorColumn(1)->SetReadOnly(true);
        break;
      case 8: {
        // A key range and filters made and dropped, on the key's index.
        auto* Indexed = dynamic_cast<TORVIndexedLocalCursor*>(Cursor.get());
        if (Indexed == nullptr || Indexed->GetActiveIndex() < 0) break;
        TORVIndex* Index = Indexed->GetIndexes()->GetIndex(Indexed->GetActiveIndex());
        if (Index->GetIndexColumns()->GetIndexColumn(0)->GetName() != u"id") break;
        TORVContainedIndexKeyValues Start(Indexed->GetCharacterSet(), Index);
        TORVContainedIndexKeyValues End(Indexed->GetCharacterSet(), Index);
        Start.GetItems(0)->SetAsInteger(2);
        End.GetItems(0)->SetAsInteger(9);
        Indexed->SetRange(Start, End);
        Cursor->DropFilter(Cursor->CreateFilter(u"v > 1", false, false, false));
        Cursor->ActivateFilter(Cursor->CreateFilter(u"v < 4", false, false, false));
        break;
      }
      case 7:
        if (Held.size() < 3) {
          Held.push_back(std::move(Cursor));
        }
        break;
      default:
        break;
    }
    Cursor.reset();
    if (LockedId != 0) {
      // The freed cursor's lock went with it.
      Write(*Other, LockedId, {Model[LockedId].N, (Model[LockedId].V + 1) % 5});
    }
    // Cursors of earlier runs move and write while the statements run on.
    if (!Held.empty() && Random() % 3 == 0) {
      const size_t Index = Random() % Held.size();
      TORVCursor& Old = *Held[Index];
      Old.First();
      if (!Old.GetEOF() && Old.GetActiveIndex() >= 0 && Random() % 2 == 0) {
        std::unique_ptr<TORVCursorRow> OldRow = Old.CreateRow(true);
        Old.GetCurrentRow(*OldRow, false);
        TORVCursorColumns& OldColumns = *Old.GetCursorColumns();
        int32_t OldIdAt = -1, OldVAt = -1;
        for (int32_t Column = 0; Column < OldColumns.GetCount(); ++Column) {
          TORVColumn& Source = *OldColumns.GetCursorColumn(Column)->GetSourceColumn();
          if (Source.GetName() == u"id") OldIdAt = Source.GetPosition();
          if (Source.GetName() == u"v") OldVAt = Source.GetPosition();
        }
        if (OldIdAt >= 0 && OldVAt >= 0) {
          const int Id = OldRow->GetValues()->GetItems(OldIdAt)->GetAsInteger();
          const int V = static_cast<int>(Random() % 5);
          OldRow->GetValues()->GetItems(OldVAt)->SetAsInteger(V);
          Old.Update(*OldRow);
          Model[Id].V = V;
        }
      }
      if (Random() % 2 == 0) Held.erase(Held.begin() + static_cast<std::ptrdiff_t>(Index));
    }
  }
  Held.clear();
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Each state a client can leave in the cursor it frees is gone from the
// cursor its statement's next run hands out: that cursor answers as a
// fresh statement's does, and a row the freed cursor locked is free for
// another session.
TEST_F(QueryRerun, NoStateAClientLeavesInAFreedCursorReachesTheNextRun) {
  TORVLocalDatabaseManager* Other = WriterDatabase();
  Run("CREATE INDEX ts ON t (s)");
  const std::string Sql = "SELECT id, v, s FROM t WHERE v = ?";
  struct TCase {
    const char* State;
    std::function<void(TORVCursor&, TORVCursorRow&)> Leave;
  };
  // A range of ids on the cursor's index, which the query's plan keeps
  // on the primary key. Its keys are shaped on the index read without
  // taking the cursor's copies, which would keep the cursor from its next
  // run.
  auto IdRange = [](TORVCursor& Cursor) {
    auto& Indexed = dynamic_cast<TORVIndexedLocalCursor&>(Cursor);
    TORVIndex* Index = Indexed.ReadIndexes()->GetIndex(Indexed.GetActiveIndex());
    ASSERT_EQ(Index->GetIndexColumns()->GetIndexColumn(0)->GetName(), u"id");
    TORVContainedIndexKeyValues Start(Indexed.GetCharacterSet(), Index);
    TORVContainedIndexKeyValues End(Indexed.GetCharacterSet(), Index);
    Start.GetItems(0)->SetAsInteger(2);
    End.GetItems(0)->SetAsInteger(9);
    Indexed.SetRange(Start, End);
  };
  const TCase Cases[] = {
      {"nothing", [](TORVCursor&, TORVCursorRow&) {}},
      // Alone, each leaves the cursor's filter layer as the restart keeps
      // it, with the condition's filter and the user range in it.
      {"a key range", [&](TORVCursor& Cursor, TORVCursorRow&) { IdRange(Cursor); }},
      {"a key range cancelled",
       [&](TORVCursor& Cursor, TORVCursorRow&) {
         IdRange(Cursor);
         Cursor.CancelRange();
       }},
      {"a filter made and dropped",
       [](TORVCursor& Cursor, TORVCursorRow&) {
         const int32_t Handle = Cursor.CreateFilter(u"id > 20", false, false, false);
         Cursor.ActivateFilter(Handle);
         Cursor.DropFilter(Handle);
       }},
      {"walked past its end",
       [](TORVCursor& Cursor, TORVCursorRow&) {
         Cursor.Last();
         Cursor.Next();
       }},
      {"a filter", [](TORVCursor& Cursor,
                      TORVCursorRow&) { Cursor.ActivateFilter(Cursor.CreateFilter(u"id > 20", false, false, false)); }},
      {"a sequence range", [](TORVCursor& Cursor, TORVCursorRow&) { Cursor.SetSequenceRange(2, 3); }},
      {"another index", [](TORVCursor& Cursor, TORVCursorRow&) { Cursor.SetActiveIndex(1); }},
      {"a row lock", [](TORVCursor& Cursor, TORVCursorRow& Row) { Cursor.LockRow(Row, 0, 0); }},
      {"a row written",
       [](TORVCursor& Cursor, TORVCursorRow& Row) {
         Row.GetValues()->GetItems(Cursor.GetCursorColumns()->GetCursorColumn(2)->GetSourceColumn()->GetPosition())
             ->SetAsString(u"w");
         Cursor.Update(Row);
       }},
      {"columns changed",
       [](TORVCursor& Cursor, TORVCursorRow&) {
         TORVCursorColumn& Column = *Cursor.GetCursorColumns()->GetCursorColumn(1);
         Column.SetName(u"renamed");
         Column.SetReadOnly(true);
         Column.GetSourceColumn()->SetDescription(u"told otherwise");
       }},
  };
  for (const auto& [State, Leave] : Cases) {
    SCOPED_TRACE(State);
    TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Sql));
    Kept->GetParamValues()->GetParams(0)->SetAsInteger(3);
    for (int Run = 0; Run < 2; ++Run) std::unique_ptr<TORVCursor>(Kept->Execute()).reset();
    {
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      Cursor->Next();
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->GetCurrentRow(*Row, false);
      Leave(*Cursor, *Row);
    }
    // The row the cursor stood on (id 10) can be locked by another session.
    EXPECT_NO_THROW(test::StatementText(*Other, "UPDATE t SET v = 3 WHERE id = 10"));
    std::unique_ptr<TORVCursor> Next(Kept->Execute());
    const std::string State = FreshState(*Next);
    EXPECT_EQ(State, FreshStateOf(*Database, Sql, 3));
    Next.reset();
    Database->FreeStatementManager(Kept);
  }
}

// A restarted cursor keeps the column copies its last restart made when
// its client took no way to them, and copies them again after a client
// that changed them through any way a cursor hands them out: the next run
// answers as a fresh statement's does either way.
TEST_F(QueryRerun, ColumnsAClientChangedThroughAnyWayToThemAreCopiedAgain) {
  const std::string Sql = "SELECT id, v, s FROM t WHERE id = ?";
  struct TCase {
    const char* Way;
    std::function<void(TORVCursor&)> Change;
  };
  const TCase Cases[] = {
      {"none", [](TORVCursor&) {}},
      {"its columns", [](TORVCursor& Cursor) { Cursor.GetColumns()->GetColumn(2)->SetDescription(u"told"); }},
      {"its cursor columns", [](TORVCursor& Cursor) { Cursor.GetCursorColumns()->GetCursorColumn(1)->SetName(u"w"); }},
      {"a cursor column's source",
       [](TORVCursor& Cursor) {
         Cursor.GetCursorColumns()->GetCursorColumn(0)->GetSourceColumn()->SetDescription(u"told");
       }},
      {"its bookmark columns",
       [](TORVCursor& Cursor) { Cursor.GetBookmarkColumns()->GetColumns()->GetColumn(1)->SetDescription(u"told"); }},
      {"a row's values",
       [](TORVCursor& Cursor) { Cursor.CreateRow(true)->GetValues()->GetColumns()->GetColumn(3)->SetDescription(u"told"); }},
      {"columns by name", [](TORVCursor& Cursor) { Cursor.GetColumnsForNames(u"s")->GetCursorColumn(0)->SetReadOnly(true); }},
      {"columns by names",
       [](TORVCursor& Cursor) {
         Cursor.GetColumnsForNames(std::vector<TORVString>{u"v"})->GetCursorColumn(0)->SetName(u"w");
       }},
      {"an index's columns",
       [](TORVCursor& Cursor) { Cursor.GetColumnsForActiveIndex()->GetCursorColumn(0)->SetName(u"w"); }},
  };
  for (const auto& [Way, Change] : Cases) {
    SCOPED_TRACE(Way);
    TORVStatementManager* Kept = Database->PrepareStatement(Utf8ToString(Sql));
    Kept->GetParamValues()->GetParams(0)->SetAsInteger(5);
    // The second run copies the columns into the restarted cursor, the
    // third keeps that copy.
    TORVCursor* Restarted = nullptr;
    for (int Run = 0; Run < 3; ++Run) {
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      if (Restarted != nullptr) {
        EXPECT_EQ(Cursor.get(), Restarted);
      }
      Restarted = Cursor.get();
      if (Run == 2) Change(*Cursor);
    }
    std::unique_ptr<TORVCursor> Next(Kept->Execute());
    EXPECT_EQ(Next.get(), Restarted);
    const std::string State = FreshState(*Next);
    EXPECT_EQ(State, FreshStateOf(*Database, Sql, 5));
    Next.reset();
    Database->FreeStatementManager(Kept);
  }
}

// Whole-table selects with no condition, kept and run again, answer as
// statements prepared afresh (cursor state, columns, rows both ways) while
// another session writes between runs and while a client leaves its cursor
// mid-walk, renamed or open. A change of structure is refused while they
// are kept (error 300); freed and prepared again after the table is
// altered or dropped and made again, they answer for the new table.
TEST_F(QueryRerun, KeptWholeTableSelectsAnswerAsFreshOnesAcrossChanges) {
  TORVLocalDatabaseManager* Other = WriterDatabase();
  const char* Queries[] = {"SELECT id, v, s FROM t", "SELECT s, id FROM t", "SELECT * FROM t"};
  std::vector<TORVStatementManager*> Kept;
  const auto PrepareAll = [&] {
    Kept.clear();
    for (const char* Sql : Queries) Kept.push_back(Database->PrepareStatement(Utf8ToString(Sql)));
  };
  const auto FreeAll = [&] {
    for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
    Kept.clear();
  };
  // The state of a run's cursor, or "error N" when the run raises.
  const auto Answer = [](TORVStatementManager& Statement) {
    try {
      std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
      return FreshState(*Cursor);
    } catch (const EORVException& Error) {
      return "error " + std::to_string(Error.ErrorCode());
    }
  };
  const auto Check = [&](const std::string& Step) {
    SCOPED_TRACE(Step);
    for (size_t Index = 0; Index < std::size(Queries); ++Index) {
      SCOPED_TRACE(Queries[Index]);
      TORVStatementManager* Fresh = Database->PrepareStatement(Utf8ToString(Queries[Index]));
      const std::string Expected = Answer(*Fresh);
      Database->FreeStatementManager(Fresh);
      EXPECT_EQ(Answer(*Kept[Index]), Expected);
      // Again, from the cursor that run gave back.
      EXPECT_EQ(Answer(*Kept[Index]), Expected);
    }
  };
  PrepareAll();
  Check("first runs");
  struct TStep {
    const char* Name;
    std::function<void()> Change;
  };
  const TStep Steps[] = {
      {"rows inserted", [&] { test::StatementText(*Other, "INSERT INTO t VALUES (41, 6, 's1'), (0, 2, 'a')"); }},
      {"rows deleted", [&] { test::StatementText(*Other, "DELETE FROM t WHERE id IN (1, 20, 41)"); }},
      {"keys and values changed",
       [&] { test::StatementText(*Other, "UPDATE t SET id = id + 100, s = 'k' WHERE v = 3"); }},
      {"a row updated to what it held", [&] { test::StatementText(*Other, "UPDATE t SET v = v WHERE id = 2"); }},
      {"a client left its cursor mid-walk",
       [&] {
         for (TORVStatementManager* Statement : Kept) {
           std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
           Cursor->First();
           Cursor->Next();
           Cursor->Next();
         }
         test::StatementText(*Other, "INSERT INTO t VALUES (50, 1, 'm')");
       }},
      {"a client renamed its cursor's columns",
       [&] {
         for (TORVStatementManager* Statement : Kept) {
           std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
           TORVCursorColumn& Column = *Cursor->GetCursorColumns()->GetCursorColumn(0);
           Column.SetName(u"renamed");
           Column.SetReadOnly(true);
         }
       }},
      {"all rows deleted", [&] { test::StatementText(*Other, "DELETE FROM t"); }},
      {"rows inserted into the emptied table",
       [&] { test::StatementText(*Other, "INSERT INTO t VALUES (5, 1, 'x'), (3, 2, NULL)"); }},
  };
  for (const TStep& Step : Steps) {
    Step.Change();
    Check(Step.Name);
  }
  {
    // A run's cursor held open while the next runs make their own.
    std::vector<std::unique_ptr<TORVCursor>> Open;
    for (TORVStatementManager* Statement : Kept) Open.emplace_back(Statement->Execute());
    test::StatementText(*Other, "UPDATE t SET s = 'held' WHERE id = 5");
    Check("earlier runs' cursors open");
    EXPECT_EQ(test::StatementText(*Database, "SELECT s FROM t WHERE id = 5"), "held\n");
  }
  for (const char* Text : {"ALTER TABLE t ADD COLUMN extra INTEGER", "DROP TABLE t"}) {
    SCOPED_TRACE(Text);
    try {
      test::StatementText(*Other, Text);
      ADD_FAILURE() << "the table changed under kept statements";
    } catch (const EORVException& Error) {
      EXPECT_EQ(Error.ErrorCode(), 300) << Error.what();
    }
  }
  Check("changes of structure refused");
  // Each change of structure with the statements freed, then a write into
  // the changed table with them prepared again.
  struct TRemade {
    const char* Name;
    std::vector<const char*> Structure;
    const char* Write;
  };
  const TRemade Remade[] = {
      {"a column added", {"ALTER TABLE t ADD COLUMN extra INTEGER", "UPDATE t SET extra = id * 2"},
       "INSERT INTO t VALUES (7, 4, 'n', 1)"},
      {"the table made again",
       {"DROP TABLE t", "CREATE TABLE t (s VARCHAR(10), id INTEGER NOT NULL PRIMARY KEY, v INTEGER)",
        "INSERT INTO t VALUES ('new', 3, 9), ('old', 1, 8)"},
       "DELETE FROM t WHERE id = 1"},
  };
  for (const TRemade& Change : Remade) {
    SCOPED_TRACE(Change.Name);
    FreeAll();
    for (const char* Text : Change.Structure) test::StatementText(*Other, Text);
    PrepareAll();
    Check("prepared again");
    test::StatementText(*Other, Change.Write);
    Check(Change.Write);
  }
  FreeAll();
}

// A statement freed with the cursor its last client gave back, and a
// session closed with such a statement still prepared, leave nothing behind
// (the leak check of the test build sees it): the table they read is
// closed, so that this session can alter it.
TEST_F(QueryRerun, AStatementOrSessionGoneWithAGivenBackCursorLeavesItsTableFree) {
  const auto RunAndGiveBack = [](TORVDatabaseManager& Where) {
    TORVStatementManager* Statement = Where.PrepareStatement(u"SELECT id, v, s FROM t WHERE id = ?");
    for (int Id : {3, 4}) {
      Statement->GetParamValues()->GetParams(0)->SetAsInteger(Id);
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      EXPECT_EQ(test::CursorText(*Cursor), std::to_string(Id) + "|" + std::to_string(Id % 7) + "|s" +
                                               std::to_string(Id % 5) + "\n");
    }
    return Statement;
  };
  TORVStatementManager* Ours = RunAndGiveBack(*Database);
  Database->FreeStatementManager(Ours);
  Run("ALTER TABLE t ADD COLUMN first INTEGER");
  TORVLocalSessionManager* Writer = LoggedIn(u"Writer");
  auto* Their = static_cast<TORVLocalDatabaseManager*>(Writer->OpenDatabase(u"d", ltShared));
  RunAndGiveBack(*Their);
  FreeSession(Writer);
  Run("ALTER TABLE t ADD COLUMN second INTEGER");
  EXPECT_EQ(test::StatementText(*Database, "SELECT id, first, second FROM t WHERE id = 2"), "2|NULL|NULL\n");
}


// Each statement here opens t and closes it again: a closed table keeps
// its files' managers and their navigators for its next opening. Another
// session's writes and schema changes in between, and this session's own
// writes through the table opened again, leave every query answering as a
// fresh session's, and a statement that fails failing as it does there.
TEST_F(QueryRerun, ATableOpenedAgainAfterAnotherSessionsChangesAnswersAsAFreshSession) {
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  struct TStep {
    const char* Theirs;  // another session's change, "" for none
    const char* Own;     // this session's write after it
  };
  const TStep Steps[] = {
      {"", "UPDATE t SET v = 50 WHERE id = 3"},
      {"UPDATE t SET v = 99, s = 'w' WHERE id = 4", "DELETE FROM t WHERE id = 6"},
      {"ALTER TABLE t ADD COLUMN x INTEGER", "INSERT INTO t (id, v, s, x) VALUES (41, 1, 'a', 7)"},
      {"CREATE INDEX ts ON t (s)", "UPDATE t SET s = 'y' WHERE id = 7"},
      // The same column and index objects take the new definition: v
      // grows, and the entries of ts that this session moves next are read
      // where s now lies.
      {"ALTER TABLE t ALTER COLUMN v AS BIGINT", "UPDATE t SET s = 'zz', v = 12345678901 WHERE id = 8"},
      {"", "UPDATE t SET s = 'q' WHERE id = 9"},
      {"ALTER TABLE t RENAME COLUMN s TO q", "INSERT INTO t (id, v, q) VALUES (42, 3, 'b')"},
      {"DROP INDEX ts FROM t", "DELETE FROM t WHERE id = 41"},
      {"ALTER TABLE t DROP COLUMN x", "INSERT INTO t (id, v, q) VALUES (43, 4, 'c')"},
      {"DELETE FROM t WHERE id = 42", "UPDATE t SET v = 1 WHERE id = 43"},
  };
  const char* Queries[] = {"SELECT * FROM t WHERE id = 3",      "SELECT * FROM t WHERE id = 43",
                           "SELECT * FROM t",                   "SELECT * FROM t WHERE v = 1",
                           "SELECT id FROM t WHERE s = 'zz'",   "SELECT COUNT(*) FROM t WHERE v > 2",
                           "SELECT id, s FROM t WHERE s >= 'q'"};
  // A query's rows, or its error's text.
  auto Answer = [](TORVDatabaseManager& On, const char* Sql) {
    try {
      return test::StatementText(On, Sql);
    } catch (const std::exception& Error) {
      return std::string("error: ") + Error.what();
    }
  };
  int32_t Number = 0;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE("step " + std::to_string(Number++) + ": " + Step.Theirs + " / " + Step.Own);
    // Files whose last change lies far enough back are kept at a close.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (const char* Query : Queries) Answer(*Database, Query);
    if (*Step.Theirs != 0) test::StatementText(*Writer, Step.Theirs);
    test::StatementText(*Database, Step.Own);
    TORVLocalSessionManager* Fresh = LoggedIn(u"Fresh" + IntToString(Number));
    auto* FreshDatabase = static_cast<TORVLocalDatabaseManager*>(Fresh->OpenDatabase(u"d", ltShared));
    for (const char* Query : Queries) {
      SCOPED_TRACE(Query);
      const std::string Expected = Answer(*FreshDatabase, Query);
      EXPECT_EQ(Answer(*Database, Query), Expected);
      // Again, on the table as the last statement left it.
      EXPECT_EQ(Answer(*Database, Query), Expected);
    }
    FreshDatabase->Close(false);
    FreeSession(Fresh);
  }
}

// A query run through its manager alone, as an embedding caller runs it:
// each run opens the table for its cursor, and the cursor's close is the
// table's last, so what the cursor gives up waits with the closed table.
class TBareQuery {
 public:
  TBareQuery(TORVLocalSessionManager& Session, TORVLocalDatabaseManager& Database, const std::string& Sql)
      : FEvaluator(Session, Database), FStatement(nullptr) {
    FEvaluator.SetOpensTables(false);
    FStatement.SetCatalog(Database.GetCatalog());
    FStatement.SetExpression(Utf8ToString(Sql));
    FStatement.Compile();
    FManager = std::make_unique<TORVQueryManager>(&FEvaluator, FStatement.FTokens);
    FManager->SetWantLiveResult(true);
    FManager->Prepare();
  }
  ~TBareQuery() { FManager->Reset(); }
  TORVQueryManager& Manager() { return *FManager; }
  TBareQuery(const TBareQuery&) = delete;
  TBareQuery& operator=(const TBareQuery&) = delete;

  // The rows of one run, read both ways; Table names the result's table.
  std::string Rows(TORVTableManager** Table = nullptr) {
    TORVQueryExecuteOptions Options;
    Options.ReadOnlyCursor = true;
    Options.IndexedCursor = true;
    std::unique_ptr<TORVCursor> Cursor(FManager->Execute(Options).Cursor);
    if (Table != nullptr)
      *Table = dynamic_cast<TORVTableManager*>(dynamic_cast<TORVLocalCursor&>(*Cursor).GetTableManager());
    std::string Text = test::CursorText(*Cursor);
    // What a client learns of the cursor's indexes and columns besides.
    TORVCursorIndexes& Indexes = *Cursor->ReadIndexes();
    for (int32_t Number = 0; Number < Indexes.GetCount(); ++Number)
      Text += StringToUtf8(u"[" + Indexes.GetIndex(Number)->GetName() + u":" +
                           Indexes.GetIndex(Number)->GetDescription() + u"]");
    TORVColumns& Columns = *Cursor->GetColumns();
    for (int32_t Number = 0; Number < Columns.GetCount(); ++Number)
      Text += StringToUtf8(u"(" + Columns.GetColumn(Number)->GetName() + u":" +
                           Columns.GetColumn(Number)->GetDescription() + u")");
    Cursor->Last();
    for (; !Cursor->GetBOF(); Cursor->Prior()) Text += "<" + CurrentId(*Cursor);
    return Text;
  }

 private:
  static std::string CurrentId(TORVCursor& Cursor) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.GetCurrentRow(*Row, false);
    return StringToUtf8(Row->GetValues()->GetItems(1)->GetAsString());
  }

  test::TTestExecutionEvaluator FEvaluator;
  test::TParameterStatement FStatement;
  std::unique_ptr<TORVQueryManager> FManager;
};

TEST_F(QueryRerun, BareQueriesThatCloseTheirTableAnswerAsAFreshSessionAcrossChanges) {
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  struct TStep {
    const char* Theirs;  // another session's change, "" for none
    const char* Own;     // this session's change after it, "" for none
    bool SameStructure;  // a query compiled before the step still fits
  };
  const TStep Steps[] = {
      {"", "", true},
      {"UPDATE t SET v = 99, s = 'w' WHERE id = 4", "DELETE FROM t WHERE id = 6", true},
      // Descriptions lie outside the definition's checksum.
      {"ALTER INDEX PrimaryKey ON t (id) DESCRIPTION 'key'", "UPDATE t SET v = 2 WHERE id = 2", false},
      {"ALTER TABLE t ALTER COLUMN v DESCRIPTION 'the v'", "UPDATE t SET v = 3 WHERE id = 2", false},
      {"INSERT INTO t VALUES (44, 3, 'n')", "UPDATE t SET v = 50 WHERE id = 3", true},
      {"ALTER TABLE t ADD COLUMN x INTEGER", "INSERT INTO t (id, v, s, x) VALUES (41, 1, 'a', 7)", false},
      {"CREATE INDEX ts ON t (s)", "UPDATE t SET s = 'y' WHERE id = 7", false},
      {"ALTER INDEX ts ON t (s DESC)", "UPDATE t SET s = 'x' WHERE id = 10", false},
      {"ALTER TABLE t ALTER COLUMN v AS BIGINT", "UPDATE t SET s = 'zz', v = 12345678901 WHERE id = 8", false},
      {"DROP INDEX ts FROM t", "DELETE FROM t WHERE id = 41", false},
      {"ALTER TABLE t DROP COLUMN x", "UPDATE t SET v = 1 WHERE id = 9", false},
      {"DROP TABLE t", "CREATE TABLE w (id INTEGER)", false},
      {"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, s VARCHAR(10), v INTEGER)", "INSERT INTO t VALUES (1, 'k', 2)",
       false},
      {"INSERT INTO t VALUES (3, 'r', 8)", "INSERT INTO t VALUES (4, 'p', 9)", true},
  };
  const char* Queries[] = {"SELECT * FROM t WHERE id = 3", "SELECT id, v FROM t WHERE id >= 4 AND id < 9",
                           "SELECT * FROM t WHERE v = 1", "SELECT id, s FROM t WHERE s >= 'q'"};
  // A query's rows, or its error's text.
  auto Answer = [](const std::function<std::string()>& Read) {
    try {
      return Read();
    } catch (const std::exception& Error) {
      return std::string("error: ") + Error.what();
    }
  };
  std::vector<std::unique_ptr<TBareQuery>> Before(std::size(Queries));
  bool Held = false;
  int32_t Number = 0;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE("step " + std::to_string(Number++) + ": " + Step.Theirs + " / " + Step.Own);
    // Files whose last change lies far enough back are kept at a close.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (size_t Index = 0; Index < std::size(Queries); ++Index) {
      Before[Index].reset();
      Answer([&] {
        Before[Index] = std::make_unique<TBareQuery>(*Session, *Database, Queries[Index]);
        TORVTableManager* Table = nullptr;
        std::string Text = Before[Index]->Rows(&Table);
        if (Table != nullptr && TORVTestAccess::KeepsCursorParts(*Table)) Held = true;
        return Text;
      });
    }
    // A prepared query holds its table against a change of structure.
    if (!Step.SameStructure)
      for (auto& Query : Before) Query.reset();
    if (*Step.Theirs != 0) test::StatementText(*Writer, Step.Theirs);
    if (*Step.Own != 0) test::StatementText(*Database, Step.Own);
    TORVLocalSessionManager* Fresh = LoggedIn(u"Fresh" + IntToString(Number));
    auto* FreshDatabase = static_cast<TORVLocalDatabaseManager*>(Fresh->OpenDatabase(u"d", ltShared));
    for (size_t Index = 0; Index < std::size(Queries); ++Index) {
      SCOPED_TRACE(Queries[Index]);
      const std::string Expected =
          Answer([&] { return TBareQuery(*Fresh, *FreshDatabase, Queries[Index]).Rows(); });
      if (Before[Index] != nullptr) {
        EXPECT_EQ(Answer([&] { return Before[Index]->Rows(); }), Expected);
      }
      // A query made now, run twice: the second run starts on what the
      // first one's cursor left with the closed table.
      std::unique_ptr<TBareQuery> Now;
      EXPECT_EQ(Answer([&] {
                  Now = std::make_unique<TBareQuery>(*Session, *Database, Queries[Index]);
                  return Now->Rows();
                }),
                Expected);
      if (Now != nullptr) {
        EXPECT_EQ(Answer([&] { return Now->Rows(); }), Expected);
      }
    }
    FreshDatabase->Close(false);
    FreeSession(Fresh);
  }
  // The runs above took the road this test is about.
  EXPECT_TRUE(Held);
}

// A bare query's rows, each column as the oracle words it.
test::TORVSQLiteRows BareRows(TBareQuery& Query) {
  TORVQueryExecuteOptions Options;
  Options.ReadOnlyCursor = true;
  Options.IndexedCursor = true;
  std::unique_ptr<TORVCursor> Cursor(Query.Manager().Execute(Options).Cursor);
  test::TORVSQLiteRows Result;
  TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    Cursor->GetCurrentRow(*Row, false);
    std::vector<std::string>& Values = Result.emplace_back();
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
      TORVValue& Value = *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
      Values.push_back(Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
    }
  }
  return Result;
}

// Two sessions whose every query closes t again, so that each opening takes
// back the files the last close left idle, while a third session writes,
// adds and drops an index and restructures t between their runs: every
// run answers as SQLite does over the same changes.
TEST_F(QueryRerun, TablesClosedAfterEveryRunFollowAnotherSessionsChangesAsSQLite) {
  const uint32_t Seed = test::TestSeed(1217);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVLocalSessionManager* SecondSession = LoggedIn(u"Second");
  auto* Second = static_cast<TORVLocalDatabaseManager*>(SecondSession->OpenDatabase(u"d", ltShared));
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, s TEXT)");
  for (const auto& [Id, Row] : SetUpRows())
    SQLite.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Row.V) + ", '" + Row.S + "')");
  struct TReader {
    TORVLocalSessionManager* Session;
    TORVLocalDatabaseManager* Database;
  };
  const TReader Readers[] = {{Session, Database}, {SecondSession, Second}};
  auto Both = [&](const std::string& Sql) {
    test::StatementText(*Writer, Sql);
    SQLite.Exec(Sql);
  };
  bool Indexed = false;
  bool Widened = false;
  int NextId = 41;
  bool TookBackIdleFiles = false;
  for (int Step = 0; Step < 120; ++Step) {
    std::string Change;
    const int Id = 1 + static_cast<int>(Random() % static_cast<uint32_t>(NextId + 2));
    switch (Random() % 8) {
      case 0: Change = "UPDATE t SET v = " + std::to_string(Random() % 9) + " WHERE id = " + std::to_string(Id); break;
      case 1:
        Change = "INSERT INTO t (id, v, s) VALUES (" + std::to_string(NextId++) + ", " + std::to_string(Random() % 9) + ", 'n" +
                 std::to_string(Random() % 5) + "')";
        break;
      case 2: Change = "DELETE FROM t WHERE id = " + std::to_string(Id); break;
      case 3:
        test::StatementText(*Writer, Indexed ? "DROP INDEX tv FROM t" : "CREATE INDEX tv ON t (v)");
        Indexed = !Indexed;
        break;
      case 4:
        // A restructure writes the table's files anew under their names.
        test::StatementText(*Writer, Widened ? "ALTER TABLE t DROP COLUMN x" : "ALTER TABLE t ADD COLUMN x INTEGER");
        Widened = !Widened;
        break;
      default: break;  // no change: the readers' files stay as they left them
    }
    if (!Change.empty()) Both(Change);
    const int V = static_cast<int>(Random() % 9);
    const int Low = 1 + static_cast<int>(Random() % static_cast<uint32_t>(NextId));
    const std::string Queries[] = {
        "SELECT id, v, s FROM t WHERE id = " + std::to_string(Id),
        "SELECT id, s FROM t WHERE v = " + std::to_string(V),
        "SELECT id, v FROM t WHERE id BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + 6),
        "SELECT id, v, s FROM t",
    };
    for (const TReader& Reader : Readers) {
      const std::string& Sql = Queries[Random() % std::size(Queries)];
      SCOPED_TRACE("step " + std::to_string(Step) + " after \"" + Change + "\": " + Sql);
      const int32_t OpensBefore = Engine->Faults().GetCount(test::fkOpen);
      TBareQuery Query(*Reader.Session, *Reader.Database, Sql);
      ASSERT_EQ(test::TORVSQLiteOracle::FirstDifference(SQLite.Query(Sql), BareRows(Query), false), "");
      // Once more on the files the first run's close left idle.
      ASSERT_EQ(test::TORVSQLiteOracle::FirstDifference(SQLite.Query(Sql), BareRows(Query), false), "");
      if (Engine->Faults().GetCount(test::fkOpen) == OpensBefore) TookBackIdleFiles = true;
    }
  }
  // The runs above took the road this test is about.
  EXPECT_TRUE(TookBackIdleFiles);
  Second->Close(false);
  FreeSession(SecondSession);
}

// The files of a table whose last run closed it are free at once for
// another process's exclusive open, while a run's open cursor shares them;
// and a session then takes the table alone.
TEST_F(QueryRerun, ATableItsLastRunClosedIsFreeForAnExclusiveOpenAtOnce) {
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  auto OpensAlone = [&](const char* Name) {
    try {
      TORVPlatformOpenMode Mode;
      Mode.Exclusive = true;
      TORVFileHandle Handle = PlatformFileOpen(Utf8ToString((Folder() / "d" / Name).string()), Mode);
      PlatformFileClose(Handle);
      return true;
    } catch (const EORVBaseException&) {
      return false;
    }
  };
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    {
      TBareQuery Query(*Session, *Database, "SELECT id, v, s FROM t WHERE id = 3");
      for (int Run = 0; Run < 3; ++Run) {
        {
          TORVQueryExecuteOptions Options;
          Options.ReadOnlyCursor = true;
          Options.IndexedCursor = true;
          std::unique_ptr<TORVCursor> Cursor(Query.Manager().Execute(Options).Cursor);
          EXPECT_FALSE(OpensAlone("t.ORVTbl"));
          EXPECT_FALSE(OpensAlone("t.ORVIdx"));
        }
        EXPECT_TRUE(OpensAlone("t.ORVTbl"));
        EXPECT_TRUE(OpensAlone("t.ORVIdx"));
      }
    }
    EXPECT_NO_THROW(test::StatementText(*Writer, "ALTER TABLE t ADD COLUMN x" + std::to_string(Round) + " INTEGER"));
  }
}

// Files deleted by hand while their table stood closed, their handles
// idle: the next opening makes them anew, as it makes any missing file.
TEST_F(QueryRerun, ATableWhoseIdleFilesWereDeletedElsewhereIsMadeAnewAtItsNextOpen) {
  const std::string Sql = "SELECT id, v, s FROM t WHERE id >= 38";
  {
    TBareQuery Query(*Session, *Database, Sql);
    EXPECT_EQ(BareRows(Query).size(), 3u);
    EXPECT_EQ(BareRows(Query).size(), 3u);
  }
  std::filesystem::remove(Folder() / "d" / "t.ORVTbl");
  std::filesystem::remove(Folder() / "d" / "t.ORVIdx");
  TBareQuery Query(*Session, *Database, Sql);
  EXPECT_EQ(BareRows(Query).size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(Folder() / "d" / "t.ORVTbl"));
  EXPECT_TRUE(std::filesystem::exists(Folder() / "d" / "t.ORVIdx"));
  EXPECT_EQ(BareRows(Query).size(), 0u);
}

// Queries of one table that each close it, each over its own shape of
// search on a shared two-column index (an equality on its first column, a
// BETWEEN on it, the primary key, no index at all), run in a random
// order: each run's cursor takes over the index walkers the run before
// left with the table, and answers the rows a model of the table holds
// for its own values, with no trace of the search before.
TEST_F(QueryRerun, QueriesTakingOverEachOthersIndexWalkersAnswerForTheirOwnValues) {
  Run("CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(6), a INTEGER)");
  Run("CREATE INDEX rt ON r (tag, a)");
  constexpr int Rows = 40;
  for (int Id = 1; Id <= Rows; ++Id)
    Run("INSERT INTO r VALUES (" + std::to_string(Id) + ", 't" + std::to_string(Id % 6) + "', " +
        std::to_string(Id % 7) + ")");
  struct TCase {
    std::function<std::string(int Low, int High)> Where;
    std::function<bool(int Id, int Low, int High)> Passes;
  };
  auto Tag = [](int Value) { return "'t" + std::to_string(Value) + "'"; };
  const TCase Cases[] = {
      {[&](int Low, int) { return "tag = " + Tag(Low); }, [](int Id, int Low, int) { return Id % 6 == Low; }},
      {[&](int Low, int High) { return "tag BETWEEN " + Tag(Low) + " AND " + Tag(High); },
       [](int Id, int Low, int High) { return Id % 6 >= Low && Id % 6 <= High; }},
      {[](int Low, int) { return "id = " + std::to_string(Low * 7); },
       [](int Id, int Low, int) { return Id == Low * 7; }},
      {[](int Low, int) { return "a = " + std::to_string(Low); }, [](int Id, int Low, int) { return Id % 7 == Low; }},
  };
  const uint32_t Seed = test::TestSeed(61027);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  for (int Step = 0; Step < 60; ++Step) {
    const TCase& Case = Cases[Random() % std::size(Cases)];
    const int Low = static_cast<int>(Random() % 6);
    const int High = Low + static_cast<int>(Random() % 3);
    const std::string Sql = "SELECT * FROM r WHERE " + Case.Where(Low, High);
    SCOPED_TRACE(testing::Message() << "step " << Step << ", " << Sql);
    std::multiset<std::string> Read;
    {
      TBareQuery Query(*Session, *Database, Sql);
      const std::string Text = Query.Rows();
      // The rows come first, one a line, before what it adds of the indexes.
      std::istringstream Lines(Text.substr(0, Text.find('[')));
      for (std::string Line; std::getline(Lines, Line);) Read.insert(Line.substr(0, Line.find('|')));
    }
    std::multiset<std::string> Model;
    for (int Id = 1; Id <= Rows; ++Id)
      if (Case.Passes(Id, Low, High)) Model.insert(std::to_string(Id));
    EXPECT_EQ(Read, Model);
  }
}

// Cursors of one table that each close it, over rows that fill several
// leaves of a filter bitmap, in a random order of searches (a key that is
// there or not, a key range across leaves, a condition no index answers,
// no condition): each cursor starts on the emptied filter tree the one
// before left with the closed table, and reads, both ways, the rows a
// model of the table holds for its own condition, with no member of the
// search before.
TEST_F(QueryRerun, CursorsTakingOverEachOthersFilterTreesAnswerForTheirOwnConditions) {
  Run("CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, a INTEGER)");
  constexpr int Rows = 600;
  for (int Id = 1; Id <= Rows; ++Id) Run("INSERT INTO r VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 7) + ")");
  struct TCase {
    std::function<std::string(int Low, int High)> Where;
    std::function<bool(int Id, int Low, int High)> Passes;
  };
  const TCase Cases[] = {
      {[](int Low, int) { return "WHERE id = " + std::to_string(Low); },
       [](int Id, int Low, int) { return Id == Low; }},
      {[](int Low, int High) { return "WHERE id BETWEEN " + std::to_string(Low) + " AND " + std::to_string(High); },
       [](int Id, int Low, int High) { return Id >= Low && Id <= High; }},
      {[](int Low, int High) { return "WHERE a = " + std::to_string(Low % 7) + " AND id > " + std::to_string(High); },
       [](int Id, int Low, int High) { return Id % 7 == Low % 7 && Id > High; }},
      {[](int, int) { return std::string(); }, [](int, int, int) { return true; }},
  };
  // Files whose last change lies far enough back are kept at a close.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  const uint32_t Seed = test::TestSeed(50321);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  bool Handed = false;
  for (int Step = 0; Step < 40; ++Step) {
    const TCase& Case = Cases[Random() % std::size(Cases)];
    // Past the last row at times: a key search that finds nothing.
    const int Low = 1 + static_cast<int>(Random() % (Rows + 20));
    const int High = Low + static_cast<int>(Random() % 400);
    const std::string Sql = "SELECT * FROM r " + Case.Where(Low, High);
    SCOPED_TRACE(testing::Message() << "step " << Step << ", " << Sql);
    std::multiset<std::string> Read;
    size_t Backward = 0;
    TORVTableManager* Table = nullptr;
    {
      TBareQuery Query(*Session, *Database, Sql);
      const std::string Text = Query.Rows(&Table);
      // The rows come first, one a line, before what it adds of the
      // indexes; the backward walk's ids come last.
      std::istringstream Lines(Text.substr(0, Text.find('[')));
      for (std::string Line; std::getline(Lines, Line);) Read.insert(Line.substr(0, Line.find('|')));
      Backward = static_cast<size_t>(std::count(Text.begin(), Text.end(), '<'));
    }
    std::multiset<std::string> Model;
    for (int Id = 1; Id <= Rows; ++Id)
      if (Case.Passes(Id, Low, High)) Model.insert(std::to_string(Id));
    EXPECT_EQ(Read, Model);
    EXPECT_EQ(Backward, Model.size());
    if (Table != nullptr && TORVTestAccess::KeptPartsHoldFilterBitmap(*Table)) Handed = true;
  }
  // The runs above took the road this test is about.
  EXPECT_TRUE(Handed);
}

// A bare query's cursor columns are copied from those its last run mapped
// while the table's columns stay as they were, also across the table's
// close; another session's change of a description, a collation, a default
// or a key constraint in between makes the next run map them anew from
// the table as it stands, as a query prepared after the change does.
TEST_F(QueryRerun, ABareQuerysKeptColumnsFollowAnotherSessionsAlterations) {
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  // What the columns of a run's cursor took from the table; s lies outside
  // the select list, so its description is the table's.
  auto TableFacts = [](TBareQuery& Query) {
    TORVQueryExecuteOptions Options;
    Options.ReadOnlyCursor = true;
    Options.IndexedCursor = true;
    std::unique_ptr<TORVCursor> Cursor(Query.Manager().Execute(Options).Cursor);
    std::ostringstream Out;
    TORVColumns& Columns = *Cursor->GetColumns();
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
      TORVColumn& Column = *Columns.GetColumn(Index);
      Out << StringToUtf8(Column.GetName()) << "[" << StringToUtf8(Column.GetDescription()) << "] "
          << Column.GetDataType() << "/" << Column.GetLength() << "/" << Column.GetCollation() << " @"
          << Column.GetRowOffset() << " " << Column.GetRequired() << Column.GetDefaulted() << " key "
          << Column.GetOriginKey() << Column.GetOriginUnique() << "\n";
    }
    Out << "defaulted " << Columns.GetDefaultColumns()->GetCount() << "\n" << test::CursorText(*Cursor);
    return Out.str();
  };
  const char* Sql = "SELECT id, v FROM t WHERE id = 3";
  TBareQuery Kept(*Session, *Database, Sql);
  TableFacts(Kept);
  const void* Mapped = TORVTestAccess::MappedLiveColumns(Kept.Manager());
  TableFacts(Kept);
  // The road under test: the second run reused the first one's copies.
  ASSERT_NE(Mapped, nullptr);
  EXPECT_EQ(TORVTestAccess::MappedLiveColumns(Kept.Manager()), Mapped);
  const char* Changes[] = {
      "ALTER TABLE t ALTER COLUMN s DESCRIPTION 'the s'",
      // As long as the last one: only its text tells them apart.
      "ALTER TABLE t ALTER COLUMN s DESCRIPTION 'the t'",
      "ALTER TABLE t ALTER COLUMN s AS VARCHAR(10) COLLATE ENU_CI",
      "ALTER TABLE t ADD CONSTRAINT uv UNIQUE (v, id)",
      "ALTER TABLE t ALTER COLUMN v SET 7",
      "ALTER TABLE t ALTER COLUMN v DROP DEFAULT",
  };
  for (const char* Change : Changes) {
    SCOPED_TRACE(Change);
    test::StatementText(*Writer, Change);
    // This session takes in the change at its next statement.
    test::StatementText(*Database, "SELECT COUNT(*) FROM t");
    TBareQuery Fresh(*Session, *Database, Sql);
    const std::string Expected = TableFacts(Fresh);
    EXPECT_EQ(TableFacts(Kept), Expected);
    EXPECT_EQ(TableFacts(Kept), Expected);
  }
}

// A bare query's condition filter outlives its table's close and serves
// the next run, its plan too, while the table stays as it was. Another
// session's change in between (an index made ahead of the key's, so that
// the key's index number moves, a unique index, an index dropped, rows
// written, the table replaced by one of the same columns whose key values
// repeat) makes the next run plan on the table as it then stands; after a
// change of structure (a column added and dropped, the table renamed away
// and back,
// the table replaced by one keyed on another column) the query is
// prepared again, as a statement is. Each query answers as one prepared
// after the change, run once and again.
TEST_F(QueryRerun, ABareQuerysFilterKeptAcrossItsTablesCloseFollowsAnotherSessionsChanges) {
  Run("CREATE TABLE p (a INTEGER, c INTEGER NOT NULL, id INTEGER NOT NULL, b VARCHAR(10), CONSTRAINT pk PRIMARY KEY "
      "(c), CONSTRAINT ui UNIQUE (id))");
  for (int Id = 1; Id <= 30; ++Id)
    Run("INSERT INTO p VALUES (" + std::to_string(Id % 4) + ", " + std::to_string(Id * 2) + ", " +
        std::to_string(Id) + ", 'b" + std::to_string(Id % 3) + "')");
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  auto Answer = [](const std::function<std::string()>& Read) {
    try {
      return Read();
    } catch (const std::exception& Error) {
      return std::string("error: ") + Error.what();
    }
  };
  // A unique key's plan stands for any value; an index that is not unique
  // is planned again at each run.
  const char* Queries[] = {"SELECT * FROM p WHERE id = 3", "SELECT id, b FROM p WHERE a = 2"};
  std::vector<std::unique_ptr<TBareQuery>> Kept;
  for (const char* Sql : Queries) Kept.push_back(std::make_unique<TBareQuery>(*Session, *Database, Sql));
  // Files whose last change lies far enough back are kept at a close.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  for (auto& Query : Kept) {
    TORVTableManager* Table = nullptr;
    Query->Rows(&Table);
    const void* Filter = TORVTestAccess::ClosedLiveFilter(Query->Manager());
    // The road under test: the table kept the cursor's parts, and the next
    // run took up the same filter and kept it again.
    ASSERT_NE(Filter, nullptr);
    ASSERT_TRUE(Table != nullptr && TORVTestAccess::KeepsCursorParts(*Table));
    Query->Rows();
    EXPECT_EQ(TORVTestAccess::ClosedLiveFilter(Query->Manager()), Filter);
  }
  struct TChange {
    std::vector<const char*> Statements;
    bool SameStructure;  // the kept queries still fit
    bool Replans;        // the kept filter must not serve the next run
  };
  const TChange Changes[] = {
      {{"CREATE INDEX pb ON p (b)"}, true, true},
      {{"ALTER TABLE p ADD CONSTRAINT pu UNIQUE (a, id)"}, true, true},
      {{"INSERT INTO p VALUES (2, 0, 31, 'n')", "DELETE FROM p WHERE id = 6"}, true, false},
      {{"DROP INDEX pb FROM p"}, true, true},
      {{"ALTER TABLE p ADD COLUMN x INTEGER"}, false, true},
      {{"ALTER TABLE p DROP COLUMN x"}, false, true},
      {{"RENAME TABLE p TO q"}, false, true},
      {{"RENAME TABLE q TO p"}, false, true},
      {{"DROP TABLE p",
        "CREATE TABLE p (id INTEGER NOT NULL, a INTEGER, b VARCHAR(10), CONSTRAINT pk PRIMARY KEY (a))",
        "INSERT INTO p VALUES (3, 2, 'x')", "INSERT INTO p VALUES (3, 5, 'y')", "INSERT INTO p VALUES (4, 3, 'z')"},
       false, true},
      {{"INSERT INTO p VALUES (3, 7, 'w')", "CREATE INDEX pi ON p (id)"}, true, true},
  };
  int32_t Number = 0;
  for (const TChange& Change : Changes) {
    SCOPED_TRACE(testing::Message() << "change " << Number++ << ": " << Change.Statements.front());
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (const char* Statement : Change.Statements) test::StatementText(*Writer, Statement);
    // This session takes in the change at its next statement.
    Answer([&] { return test::StatementText(*Database, "SELECT COUNT(*) FROM p"); });
    for (size_t Index = 0; Index < std::size(Queries); ++Index) {
      SCOPED_TRACE(Queries[Index]);
      const std::string Expected = Answer([&] { return TBareQuery(*Session, *Database, Queries[Index]).Rows(); });
      const void* Before = Kept[Index] != nullptr ? TORVTestAccess::ClosedLiveFilter(Kept[Index]->Manager()) : nullptr;
      if (!Change.SameStructure) {
        Kept[Index].reset();
        Answer([&] {
          Kept[Index] = std::make_unique<TBareQuery>(*Session, *Database, Queries[Index]);
          return std::string();
        });
      }
      if (Kept[Index] == nullptr) continue;
      EXPECT_EQ(Answer([&] { return Kept[Index]->Rows(); }), Expected);
      if (Change.Replans && Before != nullptr) {
        EXPECT_NE(TORVTestAccess::ClosedLiveFilter(Kept[Index]->Manager()), Before);
      }
      EXPECT_EQ(Answer([&] { return Kept[Index]->Rows(); }), Expected);
    }
  }
}

// A bare query's next cursor copies its columns into the column objects
// its last cursor gave up: whatever the last client changed in them through
// the pointers it was handed, and whatever another session changed in the
// table's columns in between (their number too), the next cursor's columns,
// cursor columns and bookmark columns (whatever index the last client
// turned to) are those of a query prepared afresh, each member in its own
// list, reading its own source column.
TEST_F(QueryRerun, ABareQuerysNextCursorShowsNothingTheLastClientChangedInItsColumns) {
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  auto Facts = [](TORVCursor& Cursor) {
    std::ostringstream Out;
    TORVColumns& Columns = *Cursor.ReadColumns();
    auto Flags = [&](TORVConfigObject& Member, TORVConfigObject& List, int32_t Index) {
      Out << " " << Member.GetHidden() << Member.GetReadOnly() << Member.GetSystemObject() << Member.GetTemporary()
          << (Member.GetParent() == &List) << (Member.GetPosition() == Index);
    };
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
      TORVColumn& Column = *Columns.GetColumn(Index);
      Out << StringToUtf8(Column.GetName()) << "[" << StringToUtf8(Column.GetDescription()) << "] "
          << Column.GetDataType() << "/" << Column.GetLength() << " @" << Column.GetRowOffset() << " "
          << Column.GetRequired();
      Flags(Column, Columns, Index);
      Out << "\n";
    }
    TORVCursorColumns& Mapped = *Cursor.ReadCursorColumns();
    for (int32_t Index = 0; Index < Mapped.GetCount(); ++Index) {
      TORVCursorColumn& Column = *Mapped.GetCursorColumn(Index);
      TORVColumn* Source = Column.GetSourceColumn();
      Out << StringToUtf8(Column.GetName()) << "[" << StringToUtf8(Column.GetDescription()) << "] <- "
          << StringToUtf8(Source->GetName()) << " " << (Source->GetParent() == &Columns);
      Flags(Column, Mapped, Index);
      Out << "\n";
    }
    TORVBookmarkColumns& Bookmark = *Cursor.GetBookmarkColumns();
    Out << "active " << Cursor.GetActiveIndex() << " bookmark " << Bookmark.GetKeySize() << "\n";
    for (int32_t Index = 0; Index < Bookmark.GetCount(); ++Index) {
      TORVIndexColumn& Key = *Bookmark.GetIndexColumn(Index);
      TORVColumn* Source = Key.GetSourceColumn();
      Out << StringToUtf8(Key.GetStoredName()) << "[" << StringToUtf8(Key.GetDescription()) << "] #"
          << Key.GetSourceColumnID() << " " << Key.GetCollation() << Key.GetDefaultCollation() << Key.GetDescending()
          << " <- " << StringToUtf8(Source->GetName()) << " " << (Source->GetParent() == &Columns);
      Flags(Key, Bookmark, Index);
      Out << "\n";
    }
    return Out.str() + test::CursorText(Cursor);
  };
  struct TStep {
    const char* Theirs;  // another session's change first, "" for none
    std::function<void(TORVCursor&)> Client;
  };
  auto Renamed = [](TORVCursor& Cursor) {
    TORVCursorColumn& Column = *Cursor.GetCursorColumns()->GetCursorColumn(0);
    Column.SetName(u"renamed");
    Column.SetDescription(u"client's");
    Column.SetHidden(true);
  };
  auto Retyped = [](TORVCursor& Cursor) {
    TORVColumn& Column = *Cursor.GetColumns()->GetColumn(1);
    Column.SetDescription(u"client's");
    Column.SetRowOffset(99);
    Column.SetRequired(true);
    Column.SetReadOnly(true);
    Column.SetTemporary(true);
  };
  auto Emptied = [](TORVCursor& Cursor) { Cursor.GetCursorColumns()->Clear(); };
  // Turned to an index of two key columns, so that the next cursor's
  // bookmark of one column has a member more than it needs.
  auto Turned = [](TORVCursor& Cursor) {
    Cursor.SetActiveIndex(Cursor.GetIndexes()->FindByName(u"tvs", true)->GetPosition());
  };
  auto Marked = [](TORVCursor& Cursor) {
    TORVIndexColumn& Key = *Cursor.GetBookmarkColumns()->GetIndexColumn(0);
    Key.SetName(u"marked");
    Key.SetDescription(u"client's");
    Key.SetDescending(true);
    Key.SetSourceColumnID(Cursor.ReadColumns()->GetColumn(1)->GetID());
    Key.SetHidden(true);
  };
  const TStep Steps[] = {
      {"", Marked},
      {"", Renamed},
      {"", Retyped},
      {"ALTER TABLE t ADD COLUMN x INTEGER DESCRIPTION 'the x'", Retyped},
      {"", Emptied},
      {"ALTER TABLE t DROP COLUMN x", Renamed},
      {"ALTER TABLE t ALTER COLUMN s DESCRIPTION 'the s'", Emptied},
      {"CREATE INDEX tvs ON t (v, s)", Turned},
      {"", Marked},
      {"", Turned},
      {"", nullptr},
  };
  const char* Sql = "SELECT v, id FROM t WHERE id = 3";
  TBareQuery Kept(*Session, *Database, Sql);
  TORVQueryExecuteOptions Options;
  Options.ReadOnlyCursor = true;
  Options.IndexedCursor = true;
  int32_t Number = 0;
  for (const TStep& Step : Steps) {
    SCOPED_TRACE("step " + std::to_string(Number++) + ": " + Step.Theirs);
    if (*Step.Theirs != 0) {
      test::StatementText(*Writer, Step.Theirs);
      // This session takes in the change at its next statement.
      test::StatementText(*Database, "SELECT COUNT(*) FROM t");
    }
    // Files whose last change lies far enough back are kept at a close,
    // and with them what the cursor gave up.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    std::unique_ptr<TORVCursor> Last(Kept.Manager().Execute(Options).Cursor);
    if (Step.Client) Step.Client(*Last);
    const TORVColumn* Given = Last->ReadColumns()->GetColumn(1);
    const TORVIndexColumn* GivenKey = Last->GetBookmarkColumns()->GetIndexColumn(0);
    // The table's last use closes with it: the next cursor takes what it
    // gave up before a fresh query's cursor can.
    Last.reset();
    std::unique_ptr<TORVCursor> Next(Kept.Manager().Execute(Options).Cursor);
    // The road under test: the same objects serve again.
    EXPECT_EQ(Next->ReadColumns()->GetColumn(1), Given);
    EXPECT_EQ(Next->GetBookmarkColumns()->GetIndexColumn(0), GivenKey);
    TBareQuery Fresh(*Session, *Database, Sql);
    std::unique_ptr<TORVCursor> Expected(Fresh.Manager().Execute(Options).Cursor);
    EXPECT_EQ(Facts(*Next), Facts(*Expected));
    EXPECT_TRUE(SameSavedRecord(*Next->ReadColumns(), *Expected->ReadColumns()));
    EXPECT_TRUE(SameSavedRecord(*Next->ReadCursorColumns(), *Expected->ReadCursorColumns()));
    EXPECT_TRUE(SameSavedRecord(*Next->GetBookmarkColumns(), *Expected->GetBookmarkColumns()));
  }
}

// A bare query's next cursor takes over the filter lists its last cursor
// gave up, emptied, and the key buffer its last probe read into: whatever
// filters the last client made, activated or dropped, the next cursor's
// handles, filters, errors and rows are those of a query prepared afresh,
// and the lists report their errors through the cursor that now holds
// them.
TEST_F(QueryRerun, ABareQuerysNextCursorFiltersAsAFreshOneWhateverTheLastClientFiltered) {
  auto Facts = [](TORVCursor& Cursor) {
    std::ostringstream Out;
    Out << test::CursorText(Cursor);
    const int32_t Kept = Cursor.CreateFilter(u"v > 2", false, false, false);
    const int32_t Active = Cursor.CreateFilter(u"v < 5", false, false, false);
    Cursor.ActivateFilter(Active);
    Out << "filters " << Kept << " " << Active << "\n" << test::CursorText(Cursor);
    Cursor.ActivateFilter(Kept);
    Out << test::CursorText(Cursor);
    Cursor.DropFilter(Active);
    Out << test::CursorText(Cursor);
    try {
      Cursor.DropFilter(Active);
      Out << "dropped twice\n";
    } catch (const std::exception& Error) {
      Out << "error: " << Error.what() << "\n";
    }
    return Out.str();
  };
  struct TStep {
    const char* Name;
    std::function<void(TORVCursor&)> Client;
  };
  const TStep Steps[] = {
      {"none", nullptr},
      {"active", [](TORVCursor& C) { C.ActivateFilter(C.CreateFilter(u"v = 1", false, false, false)); }},
      {"inactive", [](TORVCursor& C) { C.CreateFilter(u"v = 1", false, false, false); }},
      {"dropped",
       [](TORVCursor& C) {
         const int32_t First = C.CreateFilter(u"v = 1", false, false, false);
         C.ActivateFilter(C.CreateFilter(u"v >= 0", false, false, false));
         C.DropFilter(First);
       }},
      {"walked", [](TORVCursor& C) { C.Last(); }},
  };
  const char* Queries[] = {"SELECT v, id FROM t WHERE id = 3", "SELECT id, v FROM t WHERE id >= 30"};
  TORVQueryExecuteOptions Options;
  Options.ReadOnlyCursor = true;
  Options.IndexedCursor = true;
  for (const char* Sql : Queries) {
    TBareQuery Kept(*Session, *Database, Sql);
    for (const TStep& Step : Steps) {
      SCOPED_TRACE(std::string(Sql) + ", last client: " + Step.Name);
      // Files whose last change lies far enough back are kept at a close,
      // and with them what the cursor gave up.
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      std::unique_ptr<TORVCursor> Last(Kept.Manager().Execute(Options).Cursor);
      if (Step.Client) Step.Client(*Last);
      const TORVLocalFilters* Given =
          dynamic_cast<TORVLocalCursor&>(*Last).GetLayer(0).FUserFilters.get();
      Last.reset();
      std::unique_ptr<TORVCursor> Next(Kept.Manager().Execute(Options).Cursor);
      // The road under test: the same list serves again, for this cursor.
      TORVLocalFilters* Taken = dynamic_cast<TORVLocalCursor&>(*Next).GetLayer(0).FUserFilters.get();
      EXPECT_EQ(Taken, Given);
      EXPECT_EQ(Taken->GetCursor(), Next.get());
      TBareQuery Fresh(*Session, *Database, Sql);
      std::unique_ptr<TORVCursor> Expected(Fresh.Manager().Execute(Options).Cursor);
      EXPECT_EQ(Facts(*Next), Facts(*Expected));
    }
  }
}

// Two cursors of one bare query held at once: the one freed first gives
// its parts to the query's spare kit while the other still holds the
// table, and the last one's close hands that same kit, emptied of the
// first one's parts and holding its own, to the closed table. Whatever
// either client filtered, walked or turned to, and in either order of
// freeing, the next cursor filters and reads as a fresh query's.
TEST_F(QueryRerun, ABareQuerysCursorsHeldTogetherLeaveItsNextCursorAsAFreshOne) {
  auto Facts = [](TORVCursor& Cursor) {
    std::ostringstream Out;
    Out << "active " << Cursor.GetActiveIndex() << "\n" << test::CursorText(Cursor);
    const int32_t Filter = Cursor.CreateFilter(u"v > 2", false, false, false);
    Cursor.ActivateFilter(Filter);
    Out << "filter " << Filter << "\n" << test::CursorText(Cursor);
    return Out.str();
  };
  struct TClient {
    const char* Name;
    std::function<void(TORVCursor&)> Act;
  };
  const TClient Clients[] = {
      {"none", nullptr},
      {"filtered", [](TORVCursor& C) { C.ActivateFilter(C.CreateFilter(u"v = 1", false, false, false)); }},
      {"walked", [](TORVCursor& C) { C.Last(); }},
      {"unindexed", [](TORVCursor& C) { C.SetActiveIndex(-1); }},
  };
  Run("CREATE INDEX tv ON t (v)");
  const char* Queries[] = {"SELECT v, id FROM t WHERE id = 3", "SELECT id, s FROM t WHERE v = 4"};
  TORVQueryExecuteOptions Options;
  Options.ReadOnlyCursor = true;
  Options.IndexedCursor = true;
  // Files whose last change lies far enough back are kept at a close, and
  // with them what the cursor gave up.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  for (const char* Sql : Queries) {
    TBareQuery Kept(*Session, *Database, Sql);
    TBareQuery Fresh(*Session, *Database, Sql);
    const std::string Expected = [&] {
      std::unique_ptr<TORVCursor> Cursor(Fresh.Manager().Execute(Options).Cursor);
      return Facts(*Cursor);
    }();
    for (const TClient& First : Clients)
      for (const TClient& Second : Clients)
        for (const bool FirstFreedFirst : {true, false}) {
          SCOPED_TRACE(std::string(Sql) + ", clients " + First.Name + " and " + Second.Name +
                       (FirstFreedFirst ? ", first freed first" : ", second freed first"));
          std::unique_ptr<TORVCursor> Made[2];
          Made[0].reset(Kept.Manager().Execute(Options).Cursor);
          Made[1].reset(Kept.Manager().Execute(Options).Cursor);
          if (First.Act) First.Act(*Made[0]);
          if (Second.Act) Second.Act(*Made[1]);
          auto* Table =
              dynamic_cast<TORVTableManager*>(dynamic_cast<TORVLocalCursor&>(*Made[0]).GetTableManager());
          ASSERT_NE(Table, nullptr);
          Made[FirstFreedFirst ? 0 : 1].reset();
          Made[FirstFreedFirst ? 1 : 0].reset();
          // The road under test: the closed table holds the last one's parts.
          EXPECT_TRUE(TORVTestAccess::KeepsCursorParts(*Table));
          std::unique_ptr<TORVCursor> Next(Kept.Manager().Execute(Options).Cursor);
          EXPECT_EQ(Facts(*Next), Expected);
        }
  }
}

// What a run answers: its text, or "error: " and the failure's.
std::string RunAnswer(const std::function<std::string()>& Read) {
  try {
    return Read();
  } catch (const std::exception& Error) {
    return std::string("error: ") + Error.what();
  }
}

// Kept bare queries, each run twice, so that their table's close kept
// what it keeps for the next run.
std::vector<std::unique_ptr<TBareQuery>> RunKeptBareQueries(TORVLocalSessionManager& Session,
                                                            TORVLocalDatabaseManager& Database,
                                                            const std::vector<const char*>& Queries) {
  std::vector<std::unique_ptr<TBareQuery>> Kept;
  for (const char* Sql : Queries) {
    Kept.push_back(std::make_unique<TBareQuery>(Session, Database, Sql));
    Kept.back()->Rows();
    Kept.back()->Rows();
  }
  return Kept;
}

// Another session drops a kept bare query's table (re-creating it as it
// was, with other columns, or not at all), renames it away (and another
// table takes its name), or drops its key or a unique constraint, between
// two runs: touching nothing the change freed, the kept query answers as
// one prepared after the change on the table it reads (its rows, or the
// same error), and the other session writes on. A renamed table is still
// the kept query's, as it is called now; a table of the same name whose
// columns differ from those the query was prepared on is refused: the
// query must be prepared again.
TEST_F(QueryRerun, AKeptBareQueryFollowsAnotherSessionsDropOfItsTableOrConstraint) {
  const char* Create =
      "CREATE TABLE p (a INTEGER, c INTEGER NOT NULL, id INTEGER NOT NULL, b VARCHAR(10), CONSTRAINT pk PRIMARY KEY "
      "(c), CONSTRAINT ui UNIQUE (id))";
  struct TCase {
    std::vector<const char*> Theirs;
    // No table then goes by the name.
    bool Gone = false;
    // The table that then goes by the name has other columns than the
    // one the kept queries were prepared on.
    bool OtherColumns = false;
    // What the kept queries' table is called afterwards, when it still
    // stands.
    const char* Now = "p";
  };
  const TCase Cases[] = {
      {{"ALTER TABLE p DROP CONSTRAINT pk", "INSERT INTO p VALUES (1, 100, 50, 'n')"}},
      {{"ALTER TABLE p DROP CONSTRAINT ui", "INSERT INTO p VALUES (1, 100, 50, 'n')"}},
      {{"DROP TABLE p", Create, "INSERT INTO p VALUES (2, 6, 3, 'x')"}},
      {{"DROP TABLE p", "CREATE TABLE p (id INTEGER NOT NULL, a INTEGER, CONSTRAINT pk PRIMARY KEY (a))",
        "INSERT INTO p VALUES (3, 2)"},
       false,
       true},
      {{"DROP TABLE p"}, true},
      {{"RENAME TABLE p TO q", "INSERT INTO q VALUES (1, 100, 50, 'n')"}, true, false, "q"},
      {{"RENAME TABLE p TO q", Create, "INSERT INTO p VALUES (2, 6, 3, 'x')"}, false, false, "q"},
      {{"RENAME TABLE p TO q", "RENAME TABLE q TO p", "INSERT INTO p VALUES (1, 100, 50, 'n')"}},
      {{"DROP TABLE p", "CREATE TABLE q (a INTEGER, c INTEGER NOT NULL, id INTEGER NOT NULL, b VARCHAR(10))",
        "INSERT INTO q VALUES (2, 6, 3, 'q')", "RENAME TABLE q TO p"}},
  };
  const std::vector<const char*> Queries = {"SELECT * FROM p WHERE id = 3", "SELECT * FROM p WHERE c = 6",
                           "SELECT * FROM p WHERE a = 2"};
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  for (const TCase& Case : Cases) {
    std::string Trace;
    for (const char* Statement : Case.Theirs) Trace += std::string(Statement) + "; ";
    SCOPED_TRACE(Trace);
    RunAnswer([&] { return test::StatementText(*Writer, "DROP TABLE p"); });
    RunAnswer([&] { return test::StatementText(*Writer, "DROP TABLE q"); });
    test::StatementText(*Writer, Create);
    for (int Id = 1; Id <= 12; ++Id)
      test::StatementText(*Writer, "INSERT INTO p VALUES (" + std::to_string(Id % 4) + ", " + std::to_string(Id * 2) +
                                       ", " + std::to_string(Id) + ", 'b" + std::to_string(Id % 3) + "')");
    test::StatementText(*Database, "SELECT COUNT(*) FROM t");
    std::vector<std::unique_ptr<TBareQuery>> Kept = RunKeptBareQueries(*Session, *Database, Queries);
    for (const char* Statement : Case.Theirs)
      EXPECT_NE(RunAnswer([&] { return test::StatementText(*Writer, Statement); }).rfind("error", 0), 0u) << Statement;
    RunAnswer([&] { return test::StatementText(*Database, "SELECT COUNT(*) FROM t"); });
    for (size_t Index = 0; Index < std::size(Queries); ++Index) {
      SCOPED_TRACE(Queries[Index]);
      if (Case.OtherColumns) {
        for (int Run = 0; Run < 2; ++Run)
          EXPECT_THAT(RunAnswer([&] { return Kept[Index]->Rows(); }),
                      testing::AllOf(testing::StartsWith("error: "),
                                     testing::HasSubstr("An attempt was made to execute the unprepared statement")));
        continue;
      }
      std::string Sql = Queries[Index];
      Sql.replace(Sql.find(" p "), 3, std::string(" ") + Case.Now + " ");
      const std::string Expected = RunAnswer([&] { return TBareQuery(*Session, *Database, Sql).Rows(); });
      EXPECT_EQ(RunAnswer([&] { return Kept[Index]->Rows(); }), Expected);
      EXPECT_EQ(RunAnswer([&] { return Kept[Index]->Rows(); }), Expected);
    }
    Kept.clear();
    EXPECT_EQ(RunAnswer([&] { return test::StatementText(*Writer, "INSERT INTO p (a, c, id) VALUES (9, 900, 90)"); })
                  .rfind("error", 0) == 0,
              Case.Gone || Case.OtherColumns);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// The origins a live cursor's columns name come from the names of its
// table and of the default schema as they stand at each run, case
// included: a kept statement whose names were changed in place between
// runs describes its cursor as a statement prepared afresh does, and the
// copies it kept are made again.
TEST_F(QueryRerun, KeptLiveSelectsNameTheirTableAsItIsCalledNow) {
  TORVSchema& Default = *Database->GetCatalog()->GetDefaultSchema();
  TORVBaseTable& Table = *Default.FindBaseTable(u"t", nullptr, true);
  const TORVString TableName = Table.GetName();
  const TORVString SchemaName = Default.GetName();
  struct TCase {
    const char16_t* Table;
    const char16_t* Schema;
  };
  const TCase Cases[] = {{u"T", nullptr}, {nullptr, u"DEFAULT"}, {u"tt", u"Other"}, {nullptr, nullptr}};
  auto SqlOn = [](const TORVString& Name) { return u"SELECT id, v, s FROM " + Name + u" WHERE id = 3"; };
  TORVStatementManager* Kept = Database->PrepareStatement(SqlOn(TableName));
  const std::string Before = [&] {
    std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
    return DescribedCursor(*Cursor);
  }();
  for (const TCase& Case : Cases) {
    Table.SetName(Case.Table != nullptr ? TORVString(Case.Table) : TableName);
    Default.SetName(Case.Schema != nullptr ? TORVString(Case.Schema) : SchemaName);
    SCOPED_TRACE(StringToUtf8(Table.GetName() + u" in " + Default.GetName()));
    std::string Text;
    {
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      Text = DescribedCursor(*Cursor);
    }
    TORVStatementManager* Fresh = Database->PrepareStatement(SqlOn(Table.GetName()));
    {
      std::unique_ptr<TORVCursor> FreshCursor(Fresh->Execute());
      EXPECT_EQ(Text, DescribedCursor(*FreshCursor));
    }
    Database->FreeStatementManager(Fresh);
    // Origins name the default schema's tables without their schema.
    EXPECT_EQ(Text == Before, Case.Table == nullptr);
  }
  Database->FreeStatementManager(Kept);
}

// The same roads for a kept bare query on a view: another session drops
// the view, re-creates it over other rows, or replaces it by a table of
// the same name; the kept query answers as one prepared after the change.
TEST_F(QueryRerun, AKeptBareQueryOnAViewFollowsAnotherSessionsDropOfTheView) {
  const char* Create = "CREATE VIEW v AS SELECT id, v FROM t WHERE v < 4";
  const std::vector<const char*> Cases[] = {
      {"DROP VIEW v", Create},
      {"DROP VIEW v", "CREATE VIEW v AS SELECT id, v FROM t WHERE v > 2"},
      {"DROP VIEW v"},
      {"DROP VIEW v", "CREATE TABLE v (id INTEGER NOT NULL, v INTEGER)", "INSERT INTO v VALUES (3, 6)"},
  };
  const std::vector<const char*> Queries = {"SELECT * FROM v WHERE id = 3", "SELECT id FROM v WHERE v = 1",
                           "SELECT id FROM v WHERE v = 6"};
  TORVLocalDatabaseManager* Writer = WriterDatabase();
  for (const auto& Case : Cases) {
    std::string Trace;
    for (const char* Statement : Case) Trace += std::string(Statement) + "; ";
    SCOPED_TRACE(Trace);
    RunAnswer([&] { return test::StatementText(*Writer, "DROP VIEW v"); });
    RunAnswer([&] { return test::StatementText(*Writer, "DROP TABLE v"); });
    test::StatementText(*Writer, Create);
    test::StatementText(*Database, "SELECT COUNT(*) FROM t");
    std::vector<std::unique_ptr<TBareQuery>> Kept = RunKeptBareQueries(*Session, *Database, Queries);
    for (const char* Statement : Case)
      EXPECT_NE(RunAnswer([&] { return test::StatementText(*Writer, Statement); }).rfind("error", 0), 0u) << Statement;
    RunAnswer([&] { return test::StatementText(*Database, "SELECT COUNT(*) FROM t"); });
    for (size_t Index = 0; Index < std::size(Queries); ++Index) {
      SCOPED_TRACE(Queries[Index]);
      const std::string Expected = RunAnswer([&] { return TBareQuery(*Session, *Database, Queries[Index]).Rows(); });
      EXPECT_EQ(RunAnswer([&] { return Kept[Index]->Rows(); }), Expected);
      EXPECT_EQ(RunAnswer([&] { return Kept[Index]->Rows(); }), Expected);
    }
  }
}

// A forward step from the one row a live cursor's filter keeps, with
// nothing changed since, ends at EOF on that row without a walk; any write
// between must still show. Kept statements over a key and over a key range
// narrowed by a cursor filter to one value, each run stepped past its first
// row after a seeded write (none; another session's or this session's
// insert or update that brings a row ahead into the filter, or delete of the
// row ahead; the cursor's own write of its row): the rows after the first
// and the row count are a model's.
TEST_F(QueryRerun, AStepPastTheOneFilteredRowSeesWritesMadeBeforeIt) {
  const uint32_t Seed = test::TestSeed(81923);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  Run("CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
  std::map<int, int> Model;  // id -> v
  for (int Id = 1; Id <= 60; Id += 2) {
    Run("INSERT INTO w VALUES (" + std::to_string(Id) + ", " + std::to_string(Id) + ")");
    Model[Id] = Id;
  }
  constexpr int Width = 10;
  for (const bool Ranged : {false, true}) {
    SCOPED_TRACE(Ranged ? "key range and cursor filter" : "one key");
    TORVStatementManager* Kept = Database->PrepareStatement(
        Ranged ? u"SELECT id, v FROM w WHERE id BETWEEN ? AND ?" : u"SELECT id, v FROM w WHERE id = ?");
    for (int Run = 0; Run < 80; ++Run) {
      const int Key = static_cast<int>(Random() % 64);
      TORVParamValues& Params = *Kept->GetParamValues();
      Params.GetParams(0)->SetAsInteger(Key);
      if (Ranged) Params.GetParams(1)->SetAsInteger(Key + Width);
      std::unique_ptr<TORVCursor> Cursor(Kept->Execute());
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->First();
      if (Cursor->GetEOF()) continue;
      TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
      const int32_t IdAt = Columns.GetCursorColumn(0)->GetSourceColumn()->GetPosition();
      const int32_t VAt = Columns.GetCursorColumn(1)->GetSourceColumn()->GetPosition();
      Cursor->GetCurrentRow(*Row, false);
      const int First = Row->GetValues()->GetItems(IdAt)->GetAsInteger();
      const int Value = Row->GetValues()->GetItems(VAt)->GetAsInteger();
      auto* Local = dynamic_cast<TORVLocalCursor*>(Cursor.get());
      ASSERT_NE(Local, nullptr);
      if (Ranged) {
        Local->ActivateFilter(Local->CreateFilter(u"v = " + Utf8ToString(std::to_string(Value)), false, false, false));
        Cursor->First();
      }
      // Whether a row passes the cursor's conditions.
      auto Passes = [&](int Id, int V) {
        return Ranged ? Id >= Key && Id <= Key + Width && V == Value : Id == Key;
      };
      // A free id ahead of the first row, within the range.
      int Ahead = 0;
      for (int Id = First + 1; Id <= Key + Width; ++Id)
        if (Model.count(Id) == 0) {
          Ahead = Id;
          break;
        }
      const uint32_t Action = Random() % 8;
      SCOPED_TRACE("key " + std::to_string(Key) + " first " + std::to_string(First) + " action " +
                   std::to_string(Action));
      TORVDatabaseManager& Writer = Action % 2 == 0 ? static_cast<TORVDatabaseManager&>(*Other) : *Database;
      switch (Action) {
        case 0:
        case 1:
          if (Ahead == 0) break;
          test::StatementText(Writer, "INSERT INTO w VALUES (" + std::to_string(Ahead) + ", " +
                                          std::to_string(Value) + ")");
          Model[Ahead] = Value;
          break;
        case 2:
        case 3: {
          const auto Next = Model.upper_bound(First);
          if (Next == Model.end()) break;
          test::StatementText(Writer, "UPDATE w SET v = " + std::to_string(Value) + " WHERE id = " +
                                          std::to_string(Next->first));
          Next->second = Value;
          break;
        }
        case 4:
        case 5: {
          const auto Next = Model.upper_bound(First);
          if (Next == Model.end()) break;
          test::StatementText(Writer, "DELETE FROM w WHERE id = " + std::to_string(Next->first));
          Model.erase(Next);
          break;
        }
        case 6:
          // The cursor's own write of its row, which stays in the filter.
          Cursor->GetCurrentRow(*Row, false);
          Row->GetValues()->GetItems(VAt)->SetAsInteger(Value);
          Cursor->Update(*Row);
          break;
        default:
          break;
      }
      std::vector<int> Expected;
      for (const auto& [Id, V] : Model)
        if (Id > First && Passes(Id, V)) Expected.push_back(Id);
      std::vector<int> Got;
      int Guard = 0;
      for (Cursor->Next(); !Cursor->GetEOF() && Guard < 100; Cursor->Next(), ++Guard) {
        Cursor->GetCurrentRow(*Row, false);
        Got.push_back(Row->GetValues()->GetItems(IdAt)->GetAsInteger());
      }
      EXPECT_EQ(Got, Expected);
      int Count = 0;
      for (const auto& [Id, V] : Model) Count += Passes(Id, V) ? 1 : 0;
      EXPECT_EQ(Cursor->GetRowCount(), Count);
    }
    Database->FreeStatementManager(Kept);
  }
}

// Each join statement is prepared, run and freed; its tables' cursors leave
// their parts (column objects, index copies, key buffers, navigators) to
// their tables for the next statement's cursors. Between statements the
// tables change shape: an index made ahead of the key's (so that index
// numbers move), a column added and dropped, an indexed column's collation
// changed, an index dropped, rows written. Every statement answers as
// SQLite does.
TEST_F(QueryRerun, JoinsMadeFromTheirTablesLeftPartsAnswerAsSQLiteAcrossChanges) {
  test::TORVSQLiteOracle SQLite;
  auto Both = [&](const std::string& Sql) {
    Run(Sql);
    SQLite.Exec(Sql);
  };
  Both("CREATE TABLE j1 (id INTEGER NOT NULL PRIMARY KEY, v INTEGER, s VARCHAR(10))");
  Both("CREATE TABLE j2 (id INTEGER NOT NULL PRIMARY KEY, w INTEGER)");
  Both("CREATE TABLE j3 (id INTEGER NOT NULL PRIMARY KEY, x INTEGER)");
  for (int Id = 1; Id <= 12; ++Id) {
    const std::string Key = std::to_string(Id);
    Both("INSERT INTO j1 VALUES (" + Key + ", " + std::to_string(Id % 4) + ", 's" + std::to_string(Id % 3) + "')");
    if (Id % 5 != 0) Both("INSERT INTO j2 VALUES (" + Key + ", " + std::to_string(Id * 2) + ")");
    if (Id % 4 != 0) Both("INSERT INTO j3 VALUES (" + Key + ", " + std::to_string(Id * 3) + ")");
  }
  const char* Joins[] = {
      "SELECT j1.id, j1.v, j1.s, j2.w, j3.x FROM j1, j2, j3 WHERE j1.id = j2.id AND j2.id = j3.id ORDER BY j1.id",
      "SELECT j1.id, j2.w, j3.x FROM j1 INNER JOIN j2 ON j1.id = j2.id INNER JOIN j3 ON j2.id = j3.id "
      "WHERE j1.v < 3 ORDER BY j1.id",
      "SELECT j1.id, j1.s, j2.w FROM j1 LEFT OUTER JOIN j2 ON j1.id = j2.id WHERE j1.s = 's1' ORDER BY j1.id",
      "SELECT j2.id, j2.w, j1.v FROM j2, j1 WHERE j1.id = j2.id AND j1.v = 2 ORDER BY j2.id",
  };
  auto Theirs = [&](const char* Sql) {
    std::string Text;
    for (const std::vector<std::string>& Row : SQLite.Query(Sql)) {
      for (size_t Index = 0; Index < Row.size(); ++Index) Text += (Index > 0 ? "|" : "") + Row[Index];
      Text += "\n";
    }
    return Text;
  };
  auto Expect = [&](const std::string& Stage) {
    for (const char* Sql : Joins) {
      SCOPED_TRACE(Stage + ": " + Sql);
      // Twice: the second statement's cursors are made from the parts the
      // first one's left, whatever the change did to the parts before.
      EXPECT_EQ(test::StatementText(*Database, Sql), Theirs(Sql));
      EXPECT_EQ(test::StatementText(*Database, Sql), Theirs(Sql));
    }
  };
  Expect("first runs");
  const char* Changes[] = {
      "CREATE INDEX a0 ON j1 (s, v)",
      "ALTER TABLE j1 ADD COLUMN z INTEGER",
      "ALTER TABLE j1 DROP COLUMN z",
      "CREATE INDEX b0 ON j2 (w)",
      "ALTER TABLE j1 ALTER COLUMN s AS VARCHAR(10) COLLATE ENU_CI",
      "DROP INDEX a0 FROM j1",
      "INSERT INTO j2 VALUES (5, 55)",
      "DELETE FROM j3 WHERE id = 3",
      "UPDATE j1 SET v = 2 WHERE id = 5",
  };
  for (const char* Change : Changes) {
    const std::string Sql = Change;
    Run(Sql);
    // SQLite has no collation by that name; its texts here are lower-case.
    if (Sql.find("COLLATE") == std::string::npos) SQLite.Exec(Sql.find("DROP INDEX") == 0 ? "DROP INDEX a0" : Sql);
    Expect("after " + Sql);
  }
}

// Kept point selects on keys of several types and lengths (an INTEGER, a
// BIGINT past 32 bits and a VARCHAR primary key, and a non-unique INTEGER
// index) answer as SQLite does over the same rows, run after run with
// seeded keys: hits, misses, the first and the last key, and NULL. Another
// session inserts, deletes, updates and moves keys between the runs, and
// often between two runs of the same key, so that whatever a kept
// statement carries from its last run must follow the change.
TEST_F(QueryRerun, KeptPointSelectsOnKeysOfEveryShapeAnswerAsSQLiteAcrossAnotherSessionsWrites) {
  test::TORVSQLiteOracle SQLite;
  struct TCase {
    const char* Create;
    const char* Select;
    const char* Table;
    const char* Key;
    bool Text;
    int64_t Base;
    bool Unique;
  };
  const TCase Cases[] = {
      {"CREATE TABLE pi (k INTEGER NOT NULL PRIMARY KEY, v INTEGER)", "SELECT k, v FROM pi WHERE k = ?", "pi", "k",
       false, 0, true},
      {"CREATE TABLE pb (k BIGINT NOT NULL PRIMARY KEY, v INTEGER)", "SELECT k, v FROM pb WHERE k = ?", "pb", "k", false,
       int64_t{6000000000}, true},
      {"CREATE TABLE pv (k VARCHAR(12) NOT NULL PRIMARY KEY, v INTEGER)", "SELECT k, v FROM pv WHERE k = ?", "pv", "k",
       true, 0, true},
      {"CREATE TABLE nu (k INTEGER NOT NULL PRIMARY KEY, g INTEGER, v INTEGER)", "SELECT k, g, v FROM nu WHERE g = ?",
       "nu", "g", false, 0, false}};
  constexpr int Keys = 300;
  // Key number N of a case: text keys are of lengths 2 to 12, padded
  // past their digits, so that they sort apart from their numbers.
  auto KeyText = [](const TCase& Case, int64_t N) {
    if (!Case.Text) return std::to_string(Case.Base + N);
    std::string Text = "k" + std::to_string(N);
    if (Text.size() < static_cast<size_t>(2 + N % 11)) Text.resize(static_cast<size_t>(2 + N % 11), 'x');
    return Text;
  };
  auto Literal = [&](const TCase& Case, int64_t N) {
    return Case.Text ? "'" + KeyText(Case, N) + "'" : KeyText(Case, N);
  };
  auto Both = [&](const std::string& Sql) {
    test::StatementText(*Database, Sql);
    SQLite.Exec(Sql);
  };
  for (const TCase& Case : Cases) Both(Case.Create);
  Both("CREATE INDEX nug ON nu (g)");
  int NextId = 1;  // nu's row keys, never used again
  auto Insert = [&](const TCase& Case, int64_t N, int V) {
    if (!Case.Unique)
      return std::string("INSERT INTO nu VALUES (") + std::to_string(NextId++) + ", " + Literal(Case, N) + ", " +
             std::to_string(V) + ")";
    return std::string("INSERT INTO ") + Case.Table + " VALUES (" + Literal(Case, N) + ", " + std::to_string(V) + ")";
  };
  // Past 100 rows a run's row takes no more than 1 in 100 of its table.
  for (const TCase& Case : Cases)
    for (int64_t N = 1; N <= Keys; N += Case.Unique ? 1 : 3) Both(Insert(Case, N, static_cast<int>(N % 50)));
  const uint32_t Seed = test::TestSeed(5150);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  TORVLocalDatabaseManager* Other = WriterDatabase();
  auto OtherAndSQLite = [&](const std::string& Sql) {
    test::StatementText(*Other, Sql);
    SQLite.Exec(Sql);
  };
  // Key number N, N of 0 for NULL: 1 and Keys are the first and last keys
  // written, Keys + 1 and beyond are missing unless a write made them.
  auto Draw = [&]() -> int64_t {
    switch (Random() % 8) {
      case 0: return 0;
      case 1: return 1;
      case 2: return Keys;
      case 3: return Keys + 1 + static_cast<int64_t>(Random() % 5);
      default: return 1 + static_cast<int64_t>(Random() % Keys);
    }
  };
  auto Rows = [](TORVStatementManager& Statement) {
    test::TORVSQLiteRows Result;
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      std::vector<std::string>& Values = Result.emplace_back();
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
        TORVValue& Value =
            *Row->GetValues()->GetItems(Columns.GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
        Values.push_back(Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
      }
    }
    return Result;
  };
  // A write of the other session to key number N of Case's table.
  auto Write = [&](const TCase& Case, int64_t N) {
    const std::string At = std::string(" WHERE ") + Case.Key + " = " + Literal(Case, N);
    const int V = static_cast<int>(Random() % 1000);
    switch (Random() % 4) {
      case 0:
        OtherAndSQLite(std::string("DELETE FROM ") + Case.Table + At);
        break;
      case 1:
        OtherAndSQLite(std::string("UPDATE ") + Case.Table + " SET v = " + std::to_string(V) + At);
        break;
      case 2:
        OtherAndSQLite(std::string("DELETE FROM ") + Case.Table + At);
        OtherAndSQLite(Insert(Case, N, V));
        break;
      default: {
        // The key moves to a number no row holds, or, in the non-unique
        // index, joins the rows of another.
        const int64_t To = 1 + static_cast<int64_t>(Random() % (Keys + 6));
        const bool Free =
            !Case.Unique ||
            SQLite.Query(std::string("SELECT 1 FROM ") + Case.Table + " WHERE " + Case.Key + " = " + Literal(Case, To))
                .empty();
        if (Free)
          OtherAndSQLite(std::string("UPDATE ") + Case.Table + " SET " + Case.Key + " = " + Literal(Case, To) + At);
        break;
      }
    }
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TCase& Case : Cases) Kept.push_back(Database->PrepareStatement(Utf8ToString(Case.Select)));
  for (int Step = 0; Step < 600; ++Step) {
    const size_t Which = Random() % std::size(Cases);
    const TCase& Case = Cases[Which];
    const int64_t N = Draw();
    SCOPED_TRACE(testing::Message() << "step " << Step << ", " << Case.Select << ", key "
                                    << (N == 0 ? std::string("NULL") : KeyText(Case, N)));
    TORVParamValue& Param = *Kept[Which]->GetParamValues()->GetParams(0);
    test::TORVSQLiteParam Theirs;
    if (N == 0) {
      Param.SetAsNull(true);
    } else if (Case.Text) {
      Param.SetAsString(Utf8ToString(KeyText(Case, N)));
      Theirs = KeyText(Case, N);
    } else {
      if (Case.Base + N > INT32_MAX)
        Param.SetAsLargeInt(Case.Base + N);
      else
        Param.SetAsInteger(static_cast<int32_t>(Case.Base + N));
      Theirs = Case.Base + N;
    }
    // The same key twice: the second run follows the first directly, or a
    // write of that very key between them.
    for (int Again = 0; Again < 2; ++Again) {
      const std::string Difference =
          test::TORVSQLiteOracle::FirstDifference(SQLite.Query(Case.Select, {Theirs}), Rows(*Kept[Which]), false);
      ASSERT_EQ(Difference, "") << (Again == 0 ? "first run" : "second run");
      if (Again == 0 && Random() % 3 == 0 && N != 0) Write(Case, N);
    }
    if (Random() % 2 == 0) {
      const TCase& Target = Cases[Random() % std::size(Cases)];
      Write(Target, 1 + static_cast<int64_t>(Random() % (Keys + 6)));
    }
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

// Kept FROM-list joins with parameters, whose cross joins seek their
// targets by an equality, run again and again with new values while both
// sessions write the tables: conditions on a target beside its seek, a
// seek by a non-unique index that walks its rows, an inner join whose
// driver the values may turn around with a cross join hanging from it,
// and indexes made and dropped between runs where the tables allow it.
// Every run answers as SQLite does over the same rows.
TEST_F(QueryRerun, KeptSeekingJoinsRunWithNewValuesAnswerAsSQLiteAcrossWritesAndIndexChanges) {
  const uint32_t Seed = test::TestSeed(61331);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::TORVSQLiteOracle SQLite;
  TORVLocalDatabaseManager* Other = WriterDatabase();
  auto Both = [&](TORVLocalDatabaseManager& Through, const std::string& Sql) {
    test::StatementText(Through, Sql);
    SQLite.Exec(Sql);
  };
  Both(*Database, "CREATE TABLE ka (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
  Both(*Database, "CREATE TABLE kb (id INTEGER NOT NULL PRIMARY KEY, r INTEGER, w INTEGER)");
  Both(*Database, "CREATE TABLE kc (id INTEGER NOT NULL PRIMARY KEY, x INTEGER)");
  Both(*Database, "CREATE INDEX kbr ON kb (r)");
  for (int Id = 1; Id <= 30; ++Id) {
    const std::string Key = std::to_string(Id);
    Both(*Database, "INSERT INTO ka VALUES (" + Key + ", " + std::to_string(Id % 6) + ")");
    Both(*Database, "INSERT INTO kb VALUES (" + Key + ", " + std::to_string(Id % 10) + ", " +
                        std::to_string(Id * 2 % 17) + ")");
    if (Id % 4 != 0) Both(*Database, "INSERT INTO kc VALUES (" + Key + ", " + std::to_string(Id * 3 % 11) + ")");
  }
  struct TJoin {
    const char* Sql;
    int Params;
  };
  const TJoin Joins[] = {
      {"SELECT ka.id, kb.w, kc.x FROM ka, kb, kc WHERE ka.id = kb.id AND kb.id = kc.id AND ka.v >= ?", 1},
      {"SELECT ka.id, kb.id, kb.w FROM ka, kb WHERE ka.id = kb.r AND kb.w < ? AND ka.v <> ?", 2},
      {"SELECT kc.id, ka.v FROM kc, ka WHERE kc.id = ka.id AND kc.x > ? AND ka.id <= ?", 2},
      {"SELECT ka.id, kb.w, kc.x FROM ka INNER JOIN kb ON ka.id = kb.id, kc WHERE kc.id = kb.id AND ka.v = ? "
       "AND kb.w > ?",
       2},
      {"SELECT ka.id, kc.x, kb.w FROM ka, kc, kb WHERE kc.id = ka.id AND kb.id = kc.id AND kb.r = ? AND kc.x >= ?",
       2},
  };
  std::vector<TORVStatementManager*> Kept;
  for (const TJoin& Join : Joins) Kept.push_back(Database->PrepareStatement(Utf8ToString(Join.Sql)));
  auto Sorted = [](std::vector<std::string> Lines) {
    std::sort(Lines.begin(), Lines.end());
    std::string Text;
    for (const std::string& Line : Lines) Text += Line + "\n";
    return Text;
  };
  auto Ours = [&](const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream Stream(Text);
    for (std::string Line; std::getline(Stream, Line);) Lines.push_back(Line);
    return Sorted(Lines);
  };
  auto Theirs = [&](const char* Sql, const std::vector<test::TORVSQLiteParam>& Params) {
    std::vector<std::string> Lines;
    for (const std::vector<std::string>& Row : SQLite.Query(Sql, Params)) {
      std::string Line;
      for (size_t Index = 0; Index < Row.size(); ++Index) Line += (Index > 0 ? "|" : "") + Row[Index];
      Lines.push_back(Line);
    }
    return Sorted(Lines);
  };
  // DDL on a table a kept statement holds open may be refused; SQLite
  // follows only what the engine did.
  auto TryBoth = [&](TORVLocalDatabaseManager& Through, const std::string& Sql, const std::string& TheirSql) {
    try {
      test::StatementText(Through, Sql);
    } catch (const EORVException&) {
      return;
    }
    SQLite.Exec(TheirSql);
  };
  auto Write = [&] {
    const int Id = static_cast<int>(Random() % 40) + 1;
    const std::string Key = std::to_string(Id);
    const std::string Value = std::to_string(Random() % 17);
    const char* Table[] = {"ka", "kb", "kc"};
    const std::string Name = Table[Random() % 3];
    const std::string Set = Name == "ka"   ? "v = " + Value
                            : Name == "kb" ? "w = " + Value + ", r = " + std::to_string(Id % 7)
                                           : "x = " + Value;
    TORVLocalDatabaseManager& Through = Random() % 2 == 0 ? *Other : *Database;
    switch (Random() % 3) {
      case 0: {
        const bool Present = !SQLite.Query("SELECT id FROM " + Name + " WHERE id = " + Key).empty();
        if (Present) break;
        const std::string Values = Name == "kb" ? std::to_string(Id % 7) + ", " + Value : Value;
        Both(Through, "INSERT INTO " + Name + " VALUES (" + Key + ", " + Values + ")");
        break;
      }
      case 1:
        Both(Through, "DELETE FROM " + Name + " WHERE id = " + Key);
        break;
      default:
        Both(Through, "UPDATE " + Name + " SET " + Set + " WHERE id = " + Key);
        break;
    }
  };
  for (int Round = 0; Round < 40; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (size_t Number = 0; Number < Kept.size(); ++Number) {
      SCOPED_TRACE(Joins[Number].Sql);
      std::vector<test::TORVSQLiteParam> Params;
      for (int Param = 0; Param < Joins[Number].Params; ++Param) {
        const auto Value = static_cast<int32_t>(Random() % (Param == 1 && Number == 2 ? 41 : 12));
        Kept[Number]->GetParamValues()->GetParams(Param)->SetAsInteger(Value);
        Params.emplace_back(int64_t{Value});
      }
      std::unique_ptr<TORVCursor> Cursor(Kept[Number]->Execute());
      EXPECT_EQ(Ours(test::CursorText(*Cursor)), Theirs(Joins[Number].Sql, Params));
    }
    for (int Writes = static_cast<int>(Random() % 4); Writes > 0; --Writes) Write();
    if (Round % 10 == 4) TryBoth(*Database, "CREATE INDEX kcx ON kc (x)", "CREATE INDEX kcx ON kc (x)");
    if (Round % 10 == 7) TryBoth(*Other, "DROP INDEX kcx FROM kc", "DROP INDEX kcx");
    if (Round == 21) TryBoth(*Database, "DROP INDEX kbr FROM kb", "DROP INDEX kbr");
  }
  for (TORVStatementManager* Statement : Kept) Database->FreeStatementManager(Statement);
}

}  // namespace
}  // namespace orv
