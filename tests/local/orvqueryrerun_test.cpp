// A SELECT executed again through its prepared statement on unchanged
// tables does no file work of its own: no flush, no delete and no open of
// a file, the files of its static result included. Counted through the
// fault engine's file manager. And what runs again with new parameter
// values, or walks on, point selects and their steps past their row, and
// cursors held from earlier runs, still see another session's writes.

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
#include "tests/local/orvqueryreruntest.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvparamstatement.h"
#include "tests/support/orvsqldiff.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestaccess.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::QueryRerun;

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

// Prepared joins whose WHERE conditions no index serves (t.v, u.w, an OR
// over t2), in their FROM-list and JOIN spellings, run twice at each step:
// first with the last step's values after this session or another one
// inserted, changed or deleted a row of t or u, then with values that
// widen or narrow the conditions. The result of the run before is left
// half read and open across each run. Every run answers as SQLite does
// over the same rows.
TEST_F(QueryRerun, KeptRowScanFiltersOfJoinsAnswerAsSQLiteAcrossWritesAndValues) {
  const uint32_t Seed = test::TestSeed(7433);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, s VARCHAR(10))");
  SQLite.Exec("CREATE TABLE u (id INTEGER PRIMARY KEY, w INTEGER)");
  for (const auto& [Id, Row] : SetUpRows())
    SQLite.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(Row.V) + ", '" + Row.S + "')");
  for (const auto& [Id, W] : SetUpJoinedRows())
    SQLite.Exec("INSERT INTO u VALUES (" + std::to_string(Id) + ", " + std::to_string(W) + ")");
  TORVLocalDatabaseManager* Other = WriterDatabase();
  const std::string Conditions = " t.v >= ? AND u.w < ? AND (t2.s = ? OR t2.v < ?)";
  const std::string Joins[] = {
      "SELECT t.id, u.w, t2.s FROM t, u, t AS t2 WHERE t.id = u.id AND t2.id = u.id AND" + Conditions,
      "SELECT t.id, u.w, t2.s FROM t INNER JOIN u ON t.id = u.id INNER JOIN t AS t2 ON t2.id = u.id WHERE" +
          Conditions};
  auto Draw = [&](int Below) { return static_cast<int>(Random() % static_cast<uint32_t>(Below)); };
  // A write by this session or the other one, to t or u, in both engines.
  auto Write = [&] {
    const bool ToT = Draw(2) == 0;
    const std::string Id = std::to_string(Draw(44) + 1);
    std::string Sql;
    switch (Draw(3)) {
      case 0:
        Sql = ToT ? "INSERT INTO t VALUES (" + Id + ", " + std::to_string(Draw(7)) + ", 's" + std::to_string(Draw(5)) + "')"
                  : "INSERT INTO u VALUES (" + Id + ", " + std::to_string(Draw(130)) + ")";
        if (SQLite.Query(std::string("SELECT id FROM ") + (ToT ? "t" : "u") + " WHERE id = " + Id).size() != 0) return;
        break;
      case 1:
        Sql = ToT ? "UPDATE t SET v = " + std::to_string(Draw(7)) + " WHERE id = " + Id
                  : "UPDATE u SET w = " + std::to_string(Draw(130)) + " WHERE id = " + Id;
        break;
      default:
        Sql = std::string("DELETE FROM ") + (ToT ? "t" : "u") + " WHERE id = " + Id;
        break;
    }
    SCOPED_TRACE(Sql);
    if (Draw(2) == 0)
      Run(Sql);
    else
      test::StatementText(*Other, Sql);
    SQLite.Exec(Sql);
  };
  for (const std::string& Sql : Joins) {
    SCOPED_TRACE(Sql);
    TORVStatementManager* Statement = Database->PrepareStatement(Utf8ToString(Sql));
    std::vector<test::TORVSQLiteParam> Params = {int64_t{3}, int64_t{60}, std::string("s1"), int64_t{2}};
    std::unique_ptr<TORVCursor> Held;
    auto RunAgain = [&](const char* When) {
      TORVParamValues& Values = *Statement->GetParamValues();
      for (int32_t I = 0; I < 4; ++I) {
        const auto& Given = *Params[static_cast<size_t>(I)];
        if (const auto* Number = std::get_if<int64_t>(&Given))
          Values.GetItems(I)->SetAsInteger(static_cast<int32_t>(*Number));
        else
          Values.GetItems(I)->SetAsString(Utf8ToString(std::get<std::string>(Given)));
      }
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      const std::string Difference = test::TORVSQLiteOracle::FirstDifference(
          SQLite.Query(Sql, Params), test::TSQLDifferential::CursorRows(*Cursor), false);
      EXPECT_EQ(Difference, "") << When << " v >= " << std::get<int64_t>(*Params[0]) << ", w < "
                                << std::get<int64_t>(*Params[1]) << ", s = " << std::get<std::string>(*Params[2])
                                << " or v < " << std::get<int64_t>(*Params[3]);
      Cursor->First();
      Cursor->Next();
      Held = std::move(Cursor);
    };
    RunAgain("first run");
    for (int Step = 0; Step < 40; ++Step) {
      SCOPED_TRACE("step " + std::to_string(Step));
      Write();
      RunAgain("after a write");
      Params = {int64_t{Draw(8)}, int64_t{Draw(140)}, "s" + std::to_string(Draw(5)), int64_t{Draw(8)}};
      RunAgain("with new values");
    }
    Held.reset();
    Database->FreeStatementManager(Statement);
  }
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

}  // namespace
}  // namespace orv
