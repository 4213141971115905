// Queries run through their manager alone, whose cursor's close is their
// table's last: answered as a fresh session across changes and as SQLite,
// their table free at once for an exclusive open and made anew when its
// idle files went, index walkers and filter trees taken over between
// queries, kept columns and filters following another session's changes,
// and next cursors untouched by what the last client changed or held.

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
using test::RunAnswer;
using test::RunKeptBareQueries;
using test::TBareQuery;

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
