// Kept SELECTs on keys, leaves and indexes: point selects that find their
// row in every leaf and stand only on their own key across page changes,
// sequence ranges, every index and whole-number keys, rows spread over many
// bitmap leaves, names of tables and views changed or dropped between runs,
// steps past a filtered row, and joins and keys of every shape answered as
// SQLite answers them across another session's writes.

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
using test::RunAnswer;
using test::RunKeptBareQueries;
using test::TBareQuery;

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
