// What a client leaves in a result cursor never reaches the next run: a run
// after any state a client left its cursor in, or freed it in, answers as a
// fresh one, changed columns are copied again, whole-table selects answer
// as fresh ones across changes, a statement or session gone frees its table,
// and a table opened again after another session's changes answers as a
// fresh session sees it.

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

}  // namespace
}  // namespace orv
