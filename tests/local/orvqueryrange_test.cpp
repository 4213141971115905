// Ranges through a live result, held against SQLite row for row: a live
// result without ORDER BY walks the primary key, and a narrow range walks
// it past every row the WHERE filter left out, so the order, the first and
// last rows and the walk back from the end are what can go wrong. Ranges
// on the primary key, a non-unique, a unique and a descending index and a
// case-blind text index, open and closed ends, empty ranges and ranges of
// one key, NULLs and ties; each statement executed again with new values
// after another session's inserts, updates and deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvsqldiff.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// Texts of one case in several spellings; a case-blind range takes them
// all, and letters alone order alike in both engines.
const char* const RangeTexts[] = {"ab", "AB", "abc", "b", "B", "ba", "bA", "c", "cd", "CD", "d", "dd", "e"};

struct TRangeQuery {
  std::string Where;
  // How each "?" takes a value: 'i' an id, 'k' a k, 'u' a u, 's' a text.
  std::string Kinds;
};

// The WHERE of each statement, each on one index's leading column.
const TRangeQuery RangeQueries[] = {
    {"id BETWEEN ? AND ?", "ii"}, {"id < ?", "i"},        {"id >= ?", "i"},         {"id > ? AND id <= ?", "ii"},
    {"k BETWEEN ? AND ?", "kk"},  {"k < ?", "k"},         {"k >= ?", "k"},          {"k = ?", "k"},
    {"k IS NULL", ""},            {"k IS NOT NULL AND k <= ?", "k"},                {"u BETWEEN ? AND ?", "uu"},
    {"u > ?", "u"},               {"u <= ?", "u"},        {"s BETWEEN ? AND ?", "ss"}, {"s >= ?", "s"},
    {"s < ?", "s"},               {"s = ?", "s"},         {"s IS NULL", ""},
    // d's index is descending: its ranges run from the high end down.
    {"d BETWEEN ? AND ?", "dd"},  {"d < ?", "d"},         {"d >= ?", "d"},          {"d = ?", "d"},
    {"d > ? AND d < ?", "dd"},    {"d IS NULL", ""},
};

class QueryRange : public test::LocalDatabaseTest {
 protected:
  void SetUp() override {
    test::LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    test::CreateDatabase(*Session, u"d", u"d");
    Database = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared));
    Run(*Database, "CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, u INTEGER UNIQUE, "
                   "s VARCHAR(8) COLLATE ENU_CI, d INTEGER)");
    Run(*Database, "CREATE INDEX ix_k ON r (k)");
    Run(*Database, "CREATE INDEX ix_s ON r (s)");
    Run(*Database, "CREATE INDEX ix_d ON r (d DESC)");
    Oracle.Exec("CREATE TABLE r (id INTEGER PRIMARY KEY, k INTEGER, u INTEGER UNIQUE, s TEXT COLLATE NOCASE, "
                "d INTEGER)");
  }
  void TearDown() override {
    for (TORVStatementManager* Statement : Statements) Database->FreeStatementManager(Statement);
    test::LocalDatabaseTest::TearDown();
  }

  static void Run(TORVLocalDatabaseManager& Into, const std::string& Sql) {
    TORVStatementManager* Statement = Into.PrepareStatement(Utf8ToString(Sql));
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    Cursor.reset();
    Into.FreeStatementManager(Statement);
  }

  static std::string SqlOf(const test::TORVSQLiteParam& Value) {
    if (!Value) return "NULL";
    if (const auto* Number = std::get_if<int64_t>(&*Value)) return std::to_string(*Number);
    return "'" + std::get<std::string>(*Value) + "'";
  }

  // Count rows with ids from NextId, in a shuffled order so that the
  // physical order is not the primary key's; the same rows in SQLite.
  void Insert(TORVLocalDatabaseManager& Into, std::mt19937& Random, int32_t Count) {
    std::vector<int32_t> Ids(static_cast<size_t>(Count));
    for (int32_t& Id : Ids) Id = NextId++;
    std::shuffle(Ids.begin(), Ids.end(), Random);
    TORVStatementManager* Statement = Into.PrepareStatement(u"INSERT INTO r VALUES (?, ?, ?, ?, ?)");
    // One commit for all, as a client loads rows.
    Into.StartTransaction({u"r"}, 1000);
    for (const int32_t Id : Ids) {
      const std::vector<test::TORVSQLiteParam> Row = {int64_t{Id}, KValue(Random), int64_t{UOf(Id)}, SValue(Random),
                                                      DValue(Random)};
      Bind(*Statement, Row);
      std::unique_ptr<TORVCursor>(Statement->Execute()).reset();
      Oracle.Exec("INSERT INTO r VALUES (" + SqlOf(Row[0]) + ", " + SqlOf(Row[1]) + ", " + SqlOf(Row[2]) + ", " +
                  SqlOf(Row[3]) + ", " + SqlOf(Row[4]) + ")");
    }
    Into.Commit(false, false);
    Into.FreeStatementManager(Statement);
  }

  // Another session updates k and s of some rows, deletes others and
  // inserts new ones; SQLite makes the same changes.
  void ChangeFromAnotherSession(std::mt19937& Random) {
    TORVLocalSessionManager* Other = LoggedIn(u"Other");
    auto* OtherDatabase = static_cast<TORVLocalDatabaseManager*>(Other->OpenDatabase(u"d", ltShared));
    for (int32_t Change = 0; Change < 60; ++Change) {
      const int32_t Id = 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(NextId - 1));
      std::string Sql;
      if (Change % 3 == 2) {
        Sql = "DELETE FROM r WHERE id = " + std::to_string(Id);
      } else {
        Sql = "UPDATE r SET k = " + SqlOf(KValue(Random)) + ", s = " + SqlOf(SValue(Random)) +
              ", d = " + SqlOf(DValue(Random)) + " WHERE id = " + std::to_string(Id);
      }
      Run(*OtherDatabase, Sql);
      Oracle.Exec(Sql);
    }
    Insert(*OtherDatabase, Random, 40);
    TORVDatabaseManager* Held = OtherDatabase;
    Other->CloseDatabase(Held);
    FreeSession(Other);
  }

  test::TORVSQLiteParam KValue(std::mt19937& Random) {
    return Random() % 12 == 0 ? test::TORVSQLiteParam() : test::TORVSQLiteParam(static_cast<int64_t>(Random() % 300));
  }
  // Few values, so that most keys of d's index hold many rows.
  test::TORVSQLiteParam DValue(std::mt19937& Random) {
    return Random() % 9 == 0 ? test::TORVSQLiteParam() : test::TORVSQLiteParam(static_cast<int64_t>(Random() % 40));
  }
  test::TORVSQLiteParam SValue(std::mt19937& Random) {
    if (Random() % 10 == 0) return {};
    return std::string(RangeTexts[Random() % std::size(RangeTexts)]);
  }
  static int32_t UOf(int32_t Id) { return static_cast<int32_t>((static_cast<int64_t>(Id) * 7919) % 100003); }

  // A value of a parameter's kind; mostly bounds of a narrow range.
  test::TORVSQLiteParam ParamValue(std::mt19937& Random, char Kind, const test::TORVSQLiteParam& Low) {
    if (Random() % 25 == 0) return {};
    auto Near = [&](int64_t Span, int64_t Narrow) {
      const int64_t Start = Low ? std::get<int64_t>(*Low) : 0;
      return Low ? Start + static_cast<int64_t>(Random() % static_cast<uint32_t>(Narrow))
                 : static_cast<int64_t>(Random() % static_cast<uint32_t>(Span));
    };
    switch (Kind) {
      case 'i': return Near(NextId + 10, Random() % 4 == 0 ? NextId : 12);
      case 'k': return Near(310, Random() % 4 == 0 ? 300 : 3);
      case 'u': return Near(100003, Random() % 4 == 0 ? 100003 : 800);
      // From an empty range (a high end below the low) to a wide one.
      case 'd': return Low ? std::get<int64_t>(*Low) - 1 + static_cast<int64_t>(Random() % 4) : Near(42, 40);
      default: return std::string(RangeTexts[Random() % std::size(RangeTexts)]);
    }
  }

  static void Bind(TORVStatementManager& Statement, const std::vector<test::TORVSQLiteParam>& Values) {
    TORVParamValues& Params = *Statement.GetParamValues();
    ASSERT_EQ(static_cast<size_t>(Params.GetCount()), Values.size());
    for (int32_t I = 0; I < Params.GetCount(); ++I) {
      TORVParamValue& Param = *Params.GetParams(I);
      const test::TORVSQLiteParam& Given = Values[static_cast<size_t>(I)];
      if (!Given)
        Param.SetAsNull(true);
      else if (const auto* Number = std::get_if<int64_t>(&*Given))
        Param.SetAsInteger(static_cast<int32_t>(*Number));
      else
        Param.SetAsString(Utf8ToString(std::get<std::string>(*Given)));
    }
  }

  // The rows of the result from its end back to its start, in the order
  // of the walk forward.
  static test::TORVSQLiteRows RowsBackward(TORVCursor& Cursor) {
    test::TORVSQLiteRows Result;
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    TORVRowValues& Values = *Row->GetValues();
    const int32_t Count = Cursor.GetRowCount();
    Cursor.Last();
    for (int32_t Read = 0; !Cursor.GetBOF(); Cursor.Prior()) {
      if (++Read > Count + 1000) {
        ADD_FAILURE() << "more than " << Read << " rows walking back where the cursor counts " << Count;
        break;
      }
      Cursor.GetCurrentRow(*Row, false);
      std::vector<std::string>& Line = Result.emplace_back();
      for (const char16_t* Name : {u"id", u"k", u"u", u"s"}) {
        TORVValue& Value = *Values.GetItems(Cursor.GetColumns()->FindByName(Name, true)->GetPosition());
        Line.push_back(Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
      }
    }
    std::reverse(Result.begin(), Result.end());
    return Result;
  }

  // Each statement executed with new values; the rows forward and back
  // must be SQLite's in primary-key order.
  bool Matches(uint32_t Seed, std::mt19937& Random, const char* When) {
    for (size_t Index = 0; Index < std::size(RangeQueries); ++Index) {
      const TRangeQuery& Query = RangeQueries[Index];
      std::vector<test::TORVSQLiteParam> Values;
      for (const char Kind : Query.Kinds)
        Values.push_back(ParamValue(Random, Kind, Values.empty() ? test::TORVSQLiteParam() : Values.back()));
      std::string Shown;
      for (const test::TORVSQLiteParam& Value : Values) Shown += (Shown.empty() ? "" : ", ") + SqlOf(Value);
      const std::string Where = "seed " + std::to_string(Seed) + " " + When + ": WHERE " + Query.Where + " [" +
                                Shown + "] (ORV_TEST_SEED repeats it)";
      const test::TORVSQLiteRows Theirs =
          Oracle.Query("SELECT id, k, u, s FROM r WHERE " + Query.Where + " ORDER BY id", Values);
      Bind(*Statements[Index], Values);
      std::unique_ptr<TORVCursor> Cursor(Statements[Index]->Execute());
      if (Cursor == nullptr) {
        ADD_FAILURE() << Where << ": no result cursor";
        return false;
      }
      std::string Difference =
          test::TORVSQLiteOracle::FirstDifference(Theirs, test::TSQLDifferential::CursorRows(*Cursor), true);
      if (Difference.empty())
        Difference = test::TORVSQLiteOracle::FirstDifference(Theirs, RowsBackward(*Cursor), true);
      if (!Difference.empty()) {
        ADD_FAILURE() << Where << ": " << Difference;
        return false;
      }
    }
    return true;
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
  test::TORVSQLiteOracle Oracle;
  std::vector<TORVStatementManager*> Statements;
  int32_t NextId = 1;
};

TEST_F(QueryRange, RangesThroughALiveResultGiveSQLitesRowsInPrimaryKeyOrder) {
  const uint32_t Seed = test::TestSeed(72110);
  std::mt19937 Random(Seed);
  Insert(*Database, Random, 800);
  for (const TRangeQuery& Query : RangeQueries)
    Statements.push_back(Database->PrepareStatement(Utf8ToString("SELECT id, k, u, s FROM r WHERE " + Query.Where)));
  for (int Round = 0; Round < 2; ++Round)
    if (!Matches(Seed, Random, "first runs")) return;
  ChangeFromAnotherSession(Random);
  for (int Round = 0; Round < 2; ++Round)
    if (!Matches(Seed, Random, "after another session's changes")) return;
}

// A live range cursor walked one step at a time on w (v has no index, so
// an update of it changes the rows file alone) while, between steps,
// another session of this process or a session of another process
// changes rows ahead of it: each step must give the row as the table
// holds it at that step, and a new execution the whole range as it
// stands; a model map of w says which.
class QueryRangeSteps : public QueryRange {
 protected:
  static constexpr int32_t FirstIds = 300;

  // What the child process does for the cursor position Current, told as
  // two bytes (the high one from 'A', so that neither the end of the pipe
  // nor 'q' can be taken for it); the parent replays it on the model with
  // its own copy of the child's generator.
  struct TChildChange {
    std::string Sql;
    int32_t Id = 0;
    int32_t Value = 0;
    char Kind = 'u';
  };
  static TChildChange NextChildChange(std::mt19937& Random, int32_t Current, int32_t& NextChildId) {
    TChildChange Change;
    Change.Kind = "uudi"[Random() % 4];
    Change.Value = static_cast<int32_t>(Random() % 100000);
    Change.Id = Current + 1 + static_cast<int32_t>(Random() % 40);
    if (Change.Kind == 'i') {
      Change.Id = NextChildId;
      NextChildId += 2;
      Change.Sql = "INSERT INTO w VALUES (" + std::to_string(Change.Id) + ", " + std::to_string(Change.Value) + ")";
    } else if (Change.Kind == 'd') {
      Change.Sql = "DELETE FROM w WHERE id = " + std::to_string(Change.Id);
    } else {
      Change.Sql =
          "UPDATE w SET v = " + std::to_string(Change.Value) + " WHERE id = " + std::to_string(Change.Id);
    }
    return Change;
  }
  static void Apply(std::map<int32_t, int32_t>& Model, const TChildChange& Change) {
    if (Change.Kind == 'i') {
      Model[Change.Id] = Change.Value;
    } else if (Change.Kind == 'd') {
      Model.erase(Change.Id);
    } else if (auto It = Model.find(Change.Id); It != Model.end()) {
      It->second = Change.Value;
    }
  }

  // One execution of a round's "id BETWEEN ? AND ?" select on w, with a
  // row buffer and where id and v stand in it; Where names the round, its
  // range and how to repeat it.
  struct TRoundWalk {
    std::string Where;
    std::unique_ptr<TORVCursor> Cursor;
    std::unique_ptr<TORVCursorRow> Row;
    int32_t IdAt = 0;
    int32_t VAt = 0;
  };
  static TRoundWalk ExecuteRound(TORVStatementManager& Select, uint32_t Seed, int32_t Round, int32_t Low,
                                 int32_t High) {
    TRoundWalk Walk;
    Walk.Where = "seed " + std::to_string(Seed) + " round " + std::to_string(Round) + " BETWEEN " +
                 std::to_string(Low) + " AND " + std::to_string(High) + " (ORV_TEST_SEED repeats it)";
    Bind(Select, {int64_t{Low}, int64_t{High}});
    Walk.Cursor.reset(Select.Execute());
    if (Walk.Cursor == nullptr) return Walk;
    Walk.Row = Walk.Cursor->CreateRow(true);
    Walk.IdAt = Walk.Cursor->GetColumns()->FindByName(u"id", true)->GetPosition();
    Walk.VAt = Walk.Cursor->GetColumns()->FindByName(u"v", true)->GetPosition();
    return Walk;
  }

  // The rows of Cursor's whole walk against the model's rows in [Low, High].
  static std::string Difference(TORVCursor& Cursor, const std::map<int32_t, int32_t>& Model, int32_t Low,
                                int32_t High) {
    test::TORVSQLiteRows Theirs;
    for (auto It = Model.lower_bound(Low); It != Model.end() && It->first <= High; ++It)
      Theirs.push_back({std::to_string(It->first), std::to_string(It->second)});
    return test::TORVSQLiteOracle::FirstDifference(Theirs, test::TSQLDifferential::CursorRows(Cursor), true);
  }

  // The bytes of the table files of w (headers first), to see that a
  // statement wrote nothing.
  std::vector<std::string> TableFileBytes() {
    std::vector<std::string> Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(StringToUtf8(FolderName()))) {
      const std::string Name = Entry.path().filename().string();
      if (Name != "w.ORVTbl" && Name != "w.ORVIdx") continue;
      std::ifstream In(Entry.path(), std::ios::binary);
      Files.emplace_back(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    std::sort(Files.begin(), Files.end());
    return Files;
  }
};

TEST_F(QueryRangeSteps, EachStepOfALiveRangeSeesWritesMadeBetweenStepsInThisAndAnotherProcess) {
  const uint32_t Seed = test::TestSeed(72112);
  std::mt19937 Random(Seed);
  Run(*Database, "CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
  std::map<int32_t, int32_t> Model;
  TORVStatementManager* Insert = Database->PrepareStatement(u"INSERT INTO w VALUES (?, ?)");
  Statements.push_back(Insert);
  Database->StartTransaction({u"w"}, 1000);
  for (int32_t Id = 1; Id <= FirstIds; ++Id) {
    if (Random() % 10 < 3) continue;
    Model[Id] = static_cast<int32_t>(Random() % 100000);
    Bind(*Insert, {int64_t{Id}, int64_t{Model[Id]}});
    std::unique_ptr<TORVCursor>(Insert->Execute()).reset();
  }
  Database->Commit(false, false);

  const std::mt19937 ChildStart(Seed ^ 0x5bd1e995u);
  const int32_t FirstChildId = FirstIds + 1;
  test::ChildProcess Child([&](test::ChildProcess& Self) {
    auto ChildEngine = test::NewFaultEngine(FolderName());
    TORVLocalSessionManager* ChildSession =
        CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
    ChildSession->Open(u"Tests", u"Child", u"");
    ChildSession->Login(test::AdminName, test::AdminPassword);
    auto* ChildDatabase = static_cast<TORVLocalDatabaseManager*>(ChildSession->OpenDatabase(u"d", ltShared));
    std::mt19937 ChildRandom = ChildStart;
    int32_t NextChildId = FirstChildId;
    Self.Tell('r');
    for (;;) {
      const char High = Self.Await();
      if (High < 'A' || High >= 'q') break;
      const char LowByte = Self.Await();
      const int32_t Current = (High - 'A') * 256 + static_cast<unsigned char>(LowByte);
      Run(*ChildDatabase, NextChildChange(ChildRandom, Current, NextChildId).Sql);
      Self.Tell('d');
    }
    TORVDatabaseManager* Held = ChildDatabase;
    ChildSession->CloseDatabase(Held);
    FreeSessionManager(ChildSession);
  });
  ASSERT_EQ(Child.Expect(), 'r');
  std::mt19937 ChildRandom = ChildStart;
  int32_t NextChildId = FirstChildId;

  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  auto* OtherDatabase = static_cast<TORVLocalDatabaseManager*>(Other->OpenDatabase(u"d", ltShared));
  int32_t NextOtherId = FirstIds + 2;
  TORVStatementManager* Select = Database->PrepareStatement(u"SELECT id, v FROM w WHERE id BETWEEN ? AND ?");
  Statements.push_back(Select);
  for (int32_t Round = 0; Round < 3 && !HasFailure(); ++Round) {
    const int32_t Low = 1 + static_cast<int32_t>(Random() % 60);
    const int32_t High = Low + 120 + static_cast<int32_t>(Random() % 300);
    TRoundWalk Walk = ExecuteRound(*Select, Seed, Round, Low, High);
    const std::string& Where = Walk.Where;
    ASSERT_NE(Walk.Cursor, nullptr) << Where;
    std::unique_ptr<TORVCursor>& Cursor = Walk.Cursor;
    std::unique_ptr<TORVCursorRow>& Row = Walk.Row;
    TORVRowValues& Values = *Row->GetValues();
    const int32_t IdAt = Walk.IdAt;
    const int32_t VAt = Walk.VAt;
    int32_t Current = Low - 1;
    for (int32_t Step = 0; Step < 1000; ++Step) {
      const auto Expected = Model.upper_bound(Current);
      const bool ExpectRow = Expected != Model.end() && Expected->first <= High;
      ASSERT_EQ(!Cursor->GetEOF(), ExpectRow) << Where << " after id " << Current;
      if (!ExpectRow) break;
      Cursor->GetCurrentRow(*Row, false);
      ASSERT_EQ(Values.GetItems(IdAt)->GetAsInteger(), Expected->first) << Where << " after id " << Current;
      ASSERT_EQ(Values.GetItems(VAt)->GetAsInteger(), Expected->second) << Where << " id " << Expected->first;
      Current = Expected->first;
      switch (Random() % 4) {
        case 0: {
          Child.Go(static_cast<char>('A' + Current / 256));
          Child.Go(static_cast<char>(Current % 256));
          ASSERT_EQ(Child.Expect(), 'd') << Where << ": the child process failed";
          Apply(Model, NextChildChange(ChildRandom, Current, NextChildId));
          break;
        }
        case 1: {
          // Another session of this process: a row just ahead, or a new
          // one in a gap ahead or at the end.
          const int32_t Id = Current + 1 + static_cast<int32_t>(Random() % 20);
          const int32_t Value = static_cast<int32_t>(Random() % 100000);
          std::string Sql;
          if (Model.count(Id) != 0) {
            Sql = "UPDATE w SET v = " + std::to_string(Value) + " WHERE id = " + std::to_string(Id);
            Model[Id] = Value;
          } else {
            const int32_t New = Id <= FirstIds ? Id : NextOtherId;
            if (New == NextOtherId) NextOtherId += 2;
            Sql = "INSERT INTO w VALUES (" + std::to_string(New) + ", " + std::to_string(Value) + ")";
            Model[New] = Value;
          }
          Run(*OtherDatabase, Sql);
          break;
        }
        default:
          break;
      }
      Cursor->Next();
    }
    Cursor.reset();
    // The next execution after one more change by the other process.
    Child.Go('A');
    Child.Go(static_cast<char>(Low));
    ASSERT_EQ(Child.Expect(), 'd') << Where << ": the child process failed";
    Apply(Model, NextChildChange(ChildRandom, Low, NextChildId));
    std::unique_ptr<TORVCursor> Again(Select->Execute());
    const std::string Found = Difference(*Again, Model, Low, High);
    EXPECT_TRUE(Found.empty()) << Where << ", executed again: " << Found;
  }
  Child.Go('q');
  EXPECT_EQ(Child.Finish(), 0);
  TORVDatabaseManager* Held = OtherDatabase;
  Other->CloseDatabase(Held);
  FreeSession(Other);

  // A transaction that only reads writes nothing: the files, their
  // headers' change counters among them, stay as they were, so that no
  // session takes the read for a change and drops its cache.
  const std::vector<std::string> Before = TableFileBytes();
  ASSERT_EQ(Before.size(), 2u);
  Database->StartTransaction({u"w"}, 1000);
  Bind(*Select, {int64_t{1}, int64_t{FirstIds}});
  std::unique_ptr<TORVCursor> Read(Select->Execute());
  EXPECT_TRUE(Difference(*Read, Model, 1, FirstIds).empty()) << "seed " << Seed;
  Read.reset();
  Database->Commit(true, false);
  EXPECT_TRUE(TableFileBytes() == Before) << "a transaction that only read changed the table's files";
}

// A live range cursor walked forwards and backwards a step at a time
// while another session of this process inserts, deletes, updates and
// re-keys rows between the steps: inside the range, on its first and last
// keys and just outside them, and the range of a single key. Each step
// must give the neighbour the model holds at that step (the row the cursor
// stands on is never written, so that its neighbours are well defined),
// and an end reached must say so and keep the cursor on its row.
TEST_F(QueryRangeSteps, WalksBothWaysMatchAModelWhileAnotherSessionWritesAtTheRangesEdges) {
  const uint32_t Seed = test::TestSeed(51013);
  std::mt19937 Random(Seed);
  Run(*Database, "CREATE TABLE w (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
  std::map<int32_t, int32_t> Model;
  constexpr int32_t Ids = 120;
  Database->StartTransaction({u"w"}, 1000);
  for (int32_t Id = 1; Id <= Ids; ++Id) {
    if (Random() % 4 == 0) continue;
    Model[Id] = static_cast<int32_t>(Random() % 1000);
    Run(*Database, "INSERT INTO w VALUES (" + std::to_string(Id) + ", " + std::to_string(Model[Id]) + ")");
  }
  Database->Commit(false, false);

  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  auto* OtherDatabase = static_cast<TORVLocalDatabaseManager*>(Other->OpenDatabase(u"d", ltShared));
  TORVStatementManager* Select = Database->PrepareStatement(u"SELECT id, v FROM w WHERE id BETWEEN ? AND ?");
  Statements.push_back(Select);
  // One write by the other session to a row other than Current's, mostly
  // on the range's edges; the model follows.
  auto Write = [&](int32_t Low, int32_t High, int32_t Current) {
    const int32_t Edges[] = {Low - 1, Low, Low + 1, High - 1, High, High + 1};
    int32_t Id = Random() % 3 == 0 ? Low + static_cast<int32_t>(Random() % static_cast<uint32_t>(High - Low + 1))
                                   : Edges[Random() % std::size(Edges)];
    if (Id < 1 || Id == Current) return;
    const int32_t Value = static_cast<int32_t>(Random() % 1000);
    std::string Sql;
    if (Model.count(Id) == 0) {
      Sql = "INSERT INTO w VALUES (" + std::to_string(Id) + ", " + std::to_string(Value) + ")";
      Model[Id] = Value;
    } else if (const uint32_t Kind = Random() % 3; Kind == 0) {
      Sql = "DELETE FROM w WHERE id = " + std::to_string(Id);
      Model.erase(Id);
    } else if (Kind == 1) {
      Sql = "UPDATE w SET v = " + std::to_string(Value) + " WHERE id = " + std::to_string(Id);
      Model[Id] = Value;
    } else {
      // A new key for the row: a free one near the edges or far away.
      const int32_t To = Random() % 2 == 0 ? Edges[Random() % std::size(Edges)] : Ids + 1 + Id;
      if (To < 1 || To == Current || Model.count(To) != 0) return;
      Sql = "UPDATE w SET id = " + std::to_string(To) + " WHERE id = " + std::to_string(Id);
      Model[To] = Model[Id];
      Model.erase(Id);
    }
    Run(*OtherDatabase, Sql);
  };

  for (int32_t Round = 0; Round < 12 && !HasFailure(); ++Round) {
    const int32_t Low = 2 + static_cast<int32_t>(Random() % 60);
    // Every third range holds one key.
    const int32_t High = Round % 3 == 0 ? Low : Low + static_cast<int32_t>(Random() % 40);
    TRoundWalk Walk = ExecuteRound(*Select, Seed, Round, Low, High);
    const std::string& Where = Walk.Where;
    ASSERT_NE(Walk.Cursor, nullptr) << Where;
    TORVCursor& Cursor = *Walk.Cursor;
    // The cursor's row as the model has it: its id, 0 for none.
    auto Expect = [&](int32_t Id, const std::string& Step) {
      if (Id == 0) return;
      Cursor.GetCurrentRow(*Walk.Row, false);
      TORVRowValues& Values = *Walk.Row->GetValues();
      ASSERT_EQ(Values.GetItems(Walk.IdAt)->GetAsInteger(), Id) << Where << " " << Step;
      ASSERT_EQ(Values.GetItems(Walk.VAt)->GetAsInteger(), Model.at(Id)) << Where << " " << Step;
    };
    auto FirstIn = [&]() {
      const auto It = Model.lower_bound(Low);
      return It != Model.end() && It->first <= High ? It->first : 0;
    };
    auto LastIn = [&]() {
      const auto It = Model.upper_bound(High);
      return It != Model.begin() && std::prev(It)->first >= Low ? std::prev(It)->first : 0;
    };
    int32_t Current = FirstIn();
    ASSERT_EQ(Cursor.GetEOF(), Current == 0) << Where << " first";
    ASSERT_NO_FATAL_FAILURE(Expect(Current, "first"));
    bool Forward = true;
    for (int32_t Step = 0; Step < 60 && !HasFailure(); ++Step) {
      const uint32_t Writes = Random() % 3;
      for (uint32_t Count = 0; Count < Writes; ++Count) Write(Low, High, Current);
      if (Random() % 4 == 0) Forward = !Forward;
      const std::string Name = std::string(Forward ? "next" : "prior") + " from " + std::to_string(Current) +
                               " at step " + std::to_string(Step);
      if (Current == 0) {
        // No row to step from: an end reached again through the range.
        if (Forward) {
          Cursor.First();
          Current = FirstIn();
        } else {
          Cursor.Last();
          Current = LastIn();
        }
        ASSERT_EQ(Forward ? Cursor.GetEOF() : Cursor.GetBOF(), Current == 0) << Where << " " << Name;
        ASSERT_NO_FATAL_FAILURE(Expect(Current, Name));
        continue;
      }
      int32_t Neighbour = 0;
      if (Forward) {
        const auto It = Model.upper_bound(Current);
        if (It != Model.end() && It->first <= High) Neighbour = It->first;
        Cursor.Next();
        ASSERT_EQ(Cursor.GetEOF(), Neighbour == 0) << Where << " " << Name;
      } else {
        const auto It = Model.lower_bound(Current);
        if (It != Model.begin() && std::prev(It)->first >= Low) Neighbour = std::prev(It)->first;
        Cursor.Prior();
        ASSERT_EQ(Cursor.GetBOF(), Neighbour == 0) << Where << " " << Name;
      }
      if (Neighbour != 0) Current = Neighbour;
      ASSERT_NO_FATAL_FAILURE(Expect(Current, Name));
      // At an end the walk turns, or starts again from the end it reached.
      if (Neighbour == 0) Forward = !Forward;
    }
    Walk.Cursor.reset();
    std::unique_ptr<TORVCursor> Again(Select->Execute());
    const std::string Found = Difference(*Again, Model, Low, High);
    EXPECT_TRUE(Found.empty()) << Where << ", executed again: " << Found;
  }
  TORVDatabaseManager* Held = OtherDatabase;
  Other->CloseDatabase(Held);
  FreeSession(Other);
}

}  // namespace
}  // namespace orv
