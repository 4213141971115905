// Kept SELECTs held against models of their tables: ordered results as a
// stable sort of the rows as they lie, point selects and conditions planned
// and answered for each run's values, narrow live walks, runs with new
// values under both sessions' writes, selects turned to another index, and
// live cursors described as a fresh statement's first run describes them.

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
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestaccess.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::QueryRerun;
using test::DescribedCursor;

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

}  // namespace
}  // namespace orv
