// Ordered static results over seeded rows: equal keys in walk order, builds
// over deleted slots, ranged results for cursors, reruns, sub-queries and
// inserts, keys at the ends of their range and spread wide across one chunk
// and many, sorted chunks appended in several calls, and steps from any
// place held against a sorted model, each answered as SQLite answers it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvindexes.h"
#include "core/orvstrings.h"
#include "exec/orvindexcursor.h"
#include "exec/orvquerymgr.h"
#include "exec/orvrowfilter.h"
#include "exec/orvtablecursor.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvindexnav.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvquerytest.h"
#include "tests/local/orvquerystatictest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvoptionalvalue.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::LocalQueryTest;
using test::StaticQueryTest;
using Strings = std::vector<std::string>;


// ORDER BY over seeded rows of o(id, a, c, b, z): SMALLINT, INTEGER and
// BIGINT keys with NULLs and many duplicates, ascending and descending,
// several key columns, a text key, and RANGE ends below, at and past the
// row count, answered as SQLite answers them; SQLite's ORDER BY ends in id,
// the order the walk meets rows in, which is how equal keys come back.
// The rows of the wider queries fill more than 256 KB of the result's rows
// file. The same statement runs again after the table grew, which empties
// and rebuilds its result.
class OrderedResultTest : public StaticQueryTest {
 protected:
  void SetUp() override {
    StaticQueryTest::SetUp();
    test::StoreTables(*Database, {u"o"}, [](TORVBaseTable& Table) {
      Table.SetLockSlot(2);
      AddTestColumn(Table.GetColumns(), u"id", dtInteger);
      AddTestColumn(Table.GetColumns(), u"a", dtSmallInt);
      AddTestColumn(Table.GetColumns(), u"c", dtInteger);
      AddTestColumn(Table.GetColumns(), u"b", dtBigInt);
      AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 1000);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
    });
    SQLite.Exec("CREATE TABLE o (id INTEGER, a INTEGER, c INTEGER, b INTEGER, z TEXT)");
  }

  struct TRow {
    std::optional<int64_t> A;
    std::optional<int64_t> C;
    std::optional<int64_t> B;
    std::string Z;
  };

  // Rows From .. To - 1 into both tables.
  void AddRows(int32_t From, int32_t To, std::mt19937& Random) {
    auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
    auto Maybe = [&](int64_t Value) { return Pick(9) == 0 ? std::optional<int64_t>() : std::optional<int64_t>(Value); };
    AddRows(From, To, [&](int32_t) {
      TRow Row;
      Row.A = Maybe(Pick(7) - 3);
      Row.C = Maybe(Pick(400) - 200);
      Row.B = Maybe((int64_t{Pick(50)} - 25) * 3000000000LL);
      Row.Z = std::string(1, static_cast<char>('a' + Pick(5))) + std::string(950, 'x');
      return Row;
    });
  }

  // Rows From .. To - 1, each Make(id), into both tables.
  void AddRows(int32_t From, int32_t To, const std::function<TRow(int32_t)>& Make) {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"o", false, false));
    SQLite.Exec("BEGIN");
    for (int32_t Id = From; Id < To; ++Id) {
      const TRow Made = Make(Id);
      const std::optional<int64_t>& A = Made.A;
      const std::optional<int64_t>& C = Made.C;
      const std::optional<int64_t>& B = Made.B;
      const std::string& Z = Made.Z;
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      auto Set = [&](int32_t Position, const std::optional<int64_t>& Value) {
        if (Value)
          Values.GetItems(Position)->SetAsLargeInt(*Value);
        else
          Values.GetItems(Position)->SetAsNull(true);
      };
      Set(2, A);
      Set(3, C);
      Set(4, B);
      Values.GetItems(5)->SetAsString(Utf8ToString(Z));
      Cursor->Insert(*Row);
      auto Literal = [](const std::optional<int64_t>& Value) { return Value ? std::to_string(*Value) : "NULL"; };
      SQLite.Exec("INSERT INTO o VALUES (" + std::to_string(Id) + ", " + Literal(A) + ", " + Literal(C) + ", " +
                  Literal(B) + ", '" + Z + "')");
    }
    SQLite.Exec("COMMIT");
  }


  // The result read forward; with BothWays, read backward and forward
  // again, it must give the same rows, whichever of them its cache still
  // holds.
  Strings Ours(test::TCompiledQuery& Query, bool BothWays = false) {
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    EXPECT_NE(Cursor, nullptr);
    if (Cursor == nullptr) return {};
    const Strings Forward = Rows(*Cursor);
    if (!BothWays) return Forward;
    Strings Backward = RowsBackward(*Cursor);
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Forward);
    EXPECT_EQ(Rows(*Cursor), Forward);
    return Forward;
  }

  test::TORVSQLiteOracle SQLite;
};

TEST_F(OrderedResultTest, AnswersAsSQLiteWithEqualKeysInWalkOrder) {
  const uint32_t Seed = test::TestSeed(76011);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 280;
  AddRows(1, Count + 1, Random);
  struct TCase {
    std::string Sql;
    std::string Theirs;
    // Run again after the table grew.
    bool Again = false;
  };
  const std::string Wide = "SELECT id, c, z, b FROM o ORDER BY c";
  const std::vector<TCase> Cases = {
      {Wide, Wide + ", id", true},
      {"SELECT id, b FROM o ORDER BY b DESC", "SELECT id, b FROM o ORDER BY b DESC, id"},
      {"SELECT id, a, c FROM o ORDER BY a, c DESC", "SELECT id, a, c FROM o ORDER BY a, c DESC, id", true},
      {"SELECT c, id FROM o WHERE c > 150 ORDER BY c DESC", "SELECT c, id FROM o WHERE c > 150 ORDER BY c DESC, id"},
      {"SELECT id, z FROM o ORDER BY z", "SELECT id, z FROM o ORDER BY z, id", true},
      {"SELECT id, c FROM o ORDER BY c RANGE 1 TO 10", "SELECT id, c FROM o ORDER BY c, id LIMIT 10"},
      {"SELECT id, c FROM o ORDER BY c RANGE 7 TO 40", "SELECT id, c FROM o ORDER BY c, id LIMIT 34 OFFSET 6"},
      {"SELECT id, c FROM o ORDER BY c RANGE 1 TO " + std::to_string(Count),
       "SELECT id, c FROM o ORDER BY c, id LIMIT " + std::to_string(Count)},
      {"SELECT id, a FROM o ORDER BY a DESC RANGE 1 TO " + std::to_string(Count + 50),
       "SELECT id, a FROM o ORDER BY a DESC, id LIMIT " + std::to_string(Count + 50), true},
  };
  std::vector<test::TCompiledQuery*> Queries;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Case.Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    Queries.push_back(&Query);
    EXPECT_EQ(Ours(Query, Case.Sql == Wide), Joined(SQLite.Query(Case.Theirs)));
  }
  AddRows(Count + 1, Count + 40, Random);
  for (size_t Index = 0; Index < Cases.size(); ++Index) {
    if (!Cases[Index].Again) continue;
    SCOPED_TRACE(Cases[Index].Sql + " (again)");
    EXPECT_EQ(Ours(*Queries[Index]), Joined(SQLite.Query(Cases[Index].Theirs)));
  }
}

// The source walk passes over deleted slots: seeded rows of o, wide enough
// that rows straddle the pages a read-ahead fills, lose a seeded part of
// them (runs of neighbours among them, the first and last slots too), and
// ordered, ranged, grouped and distinct builds over what is left answer as
// SQLite answers, NULLs included.
TEST_F(OrderedResultTest, BuildsOverDeletedSlotsAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(80533);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 700;
  AddRows(1, Count + 1, Random);
  std::set<int64_t> Gone;
  for (int32_t Id = 1; Id <= Count; ++Id) {
    const bool Run = Id > 1 && Gone.count(Id - 1) != 0 && Random() % 2 == 0;
    if (Id == 1 || Id == Count || Run || Random() % 4 == 0) Gone.insert(Id);
  }
  // Whichever rows the walk deleted (a delete may move the cursor on) go
  // from SQLite's table too.
  std::set<int64_t> Deleted;
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"o", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      const int64_t Id = Row->GetValues()->GetItems(1)->GetAsInteger();
      if (Gone.count(Id) == 0) continue;
      ASSERT_TRUE(Cursor->Delete(*Row));
      Deleted.insert(Id);
    }
  }
  ASSERT_GT(Deleted.size(), size_t{Count / 5});
  for (const int64_t Id : Deleted) SQLite.Exec("DELETE FROM o WHERE id = " + std::to_string(Id));
  const std::string Left = std::to_string(Count - static_cast<int32_t>(Deleted.size()));
  struct TCase {
    std::string Sql;
    std::string Theirs;
    bool Ordered;
  };
  const std::vector<TCase> Cases = {
      {"SELECT id, c FROM o ORDER BY c", "SELECT id, c FROM o ORDER BY c, id", true},
      {"SELECT id, b, z FROM o ORDER BY b DESC", "SELECT id, b, z FROM o ORDER BY b DESC, id", true},
      {"SELECT id, c FROM o ORDER BY c RANGE 1 TO 100", "SELECT id, c FROM o ORDER BY c, id LIMIT 100", true},
      {"SELECT id, a FROM o ORDER BY a RANGE 20 TO " + Left,
       "SELECT id, a FROM o ORDER BY a, id LIMIT " + Left + " - 19 OFFSET 19", true},
      {"SELECT a, COUNT(*) AS n, SUM(c) AS s, MIN(b) AS l FROM o GROUP BY a",
       "SELECT a, COUNT(*), SUM(c), MIN(b) FROM o GROUP BY a", false},
      {"SELECT DISTINCT a FROM o", "SELECT DISTINCT a FROM o", false},
      {"SELECT DISTINCT z AS t FROM o", "SELECT DISTINCT z FROM o", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Case.Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    const Strings Theirs = Joined(SQLite.Query(Case.Theirs));
    if (Case.Ordered)
      EXPECT_EQ(Ours(Query), Theirs);
    else
      EXPECT_EQ(Sorted(Ours(Query)), Sorted(Theirs));
  }
}

// A ranged result holds every row of its order: one prepared statement
// over seeded ranges (past the first row, past the end, of one row, beyond
// every row), rerun whether it builds or reuses its result, gives the rows
// of each range; its cursor, its range cancelled or moved, gives every row
// or another range of the whole order; and the same text without RANGE,
// run next, gives every row. A result kept only up to the range asked for
// first fails all three.
TEST_F(OrderedResultTest, RangedResultsHoldEveryRowForCursorsAndReruns) {
  const uint32_t Seed = test::TestSeed(61447);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 320;
  AddRows(1, Count + 1, Random);
  struct TOrder {
    const char* Items;
    const char* By;
  };
  const TOrder Orders[] = {
      {"id, c", "c"},
      {"id, a, c", "a DESC, c"},
      {"id, b, a", "b, a DESC"},
      {"id, z, a", "z DESC, a"},
  };
  for (const TOrder& Order : Orders) {
    const std::string Select = std::string("SELECT ") + Order.Items + " FROM o ORDER BY " + Order.By;
    SCOPED_TRACE(Select);
    const std::string Theirs = Select + ", id";
    auto Slice = [&](int32_t First, int32_t Last) {
      return Joined(SQLite.Query(Theirs + " LIMIT " + std::to_string(std::max(Last - First + 1, 0)) + " OFFSET " +
                                 std::to_string(First - 1)));
    };
    const Strings Every = Joined(SQLite.Query(Theirs));
    TORVStatementManager* Ranged = Database->PrepareStatement(Utf8ToString(Select + " RANGE ? TO ?"));
    std::vector<std::pair<int32_t, int32_t>> Ranges = {{1, 10}, {1, 100}, {5, 60}, {Count - 3, Count + 40},
                                                       {Count + 5, Count + 9}, {1, 1}, {1, Count}};
    for (int32_t Extra = 0; Extra < 4; ++Extra) {
      const auto First = static_cast<int32_t>(1 + Random() % (Count + 10));
      Ranges.emplace_back(First, First + static_cast<int32_t>(Random() % 80));
    }
    for (const auto& [First, Last] : Ranges) {
      SCOPED_TRACE("RANGE " + std::to_string(First) + " TO " + std::to_string(Last));
      Ranged->GetParamValues()->GetParams(0)->SetAsInteger(First);
      Ranged->GetParamValues()->GetParams(1)->SetAsInteger(Last);
      std::unique_ptr<TORVCursor> Cursor(Ranged->Execute());
      ASSERT_NE(Cursor, nullptr);
      EXPECT_EQ(Rows(*Cursor), Slice(First, Last));
      Cursor->SetSequenceRange(Last + 1, Last + 30);
      EXPECT_EQ(Rows(*Cursor), Slice(Last + 1, Last + 30));
      Cursor->CancelSequenceRange();
      EXPECT_EQ(Rows(*Cursor), Every);
    }
    Database->FreeStatementManager(Ranged);
    TORVStatementManager* Whole = Database->PrepareStatement(Utf8ToString(Select));
    std::unique_ptr<TORVCursor> Cursor(Whole->Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Rows(*Cursor), Every);
    Cursor.reset();
    Database->FreeStatementManager(Whole);
  }
}

// A ranged result that only its RANGE reads (a sub-query's, an INSERT's)
// keeps the best rows of its order while it reads: each statement, prepared
// once and rerun over seeded ranges (a larger end after a smaller, one
// within the last, past the end, beyond every row, empty), gives the rows
// of each range of the whole order, ties at the range's edges, NULLs and
// descending keys included. A result kept up to one end and reused for a
// larger one fails the rerun.
TEST_F(OrderedResultTest, RangedSubQueriesAndInsertsTakeTheFirstRowsOfTheWholeOrder) {
  const uint32_t Seed = test::TestSeed(52903);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 300;
  AddRows(1, Count + 1, Random);
  test::StoreTables(*Database, {u"d"}, [](TORVBaseTable& Table) {
    Table.SetLockSlot(3);
    AddTestColumn(Table.GetColumns(), u"id", dtInteger);
    AddTestColumn(Table.GetColumns(), u"a", dtSmallInt);
  });
  std::vector<std::pair<int32_t, int32_t>> Ranges = {
      {1, 10}, {1, 60}, {5, 8}, {2, 61}, {1, 1}, {Count - 3, Count + 40}, {Count + 5, Count + 9}, {7, 6}, {1, Count}};
  for (int32_t Extra = 0; Extra < 3; ++Extra) {
    const auto First = static_cast<int32_t>(1 + Random() % (Count + 10));
    Ranges.emplace_back(First, First + static_cast<int32_t>(Random() % 40));
  }
  auto Sorted = [](Strings Lines) {
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  };
  for (const char* By : {"a", "b DESC, a", "c DESC"}) {
    SCOPED_TRACE(By);
    const std::string Order = std::string(" ORDER BY ") + By;
    auto Slice = [&](const std::string& Items, int32_t First, int32_t Last) {
      return "SELECT " + Items + " FROM o" + Order + ", id LIMIT " + std::to_string(std::max(Last - First + 1, 0)) +
             " OFFSET " + std::to_string(First - 1);
    };
    const std::string Ranged = "(SELECT id FROM o" + Order + " RANGE ? TO ?)";
    TORVStatementManager* In = Database->PrepareStatement(Utf8ToString("SELECT id FROM o WHERE id IN " + Ranged));
    TORVStatementManager* Scalar = Database->PrepareStatement(Utf8ToString("SELECT id, a FROM o WHERE id = " + Ranged));
    TORVStatementManager* Insert =
        Database->PrepareStatement(Utf8ToString("INSERT INTO d SELECT id, a FROM o" + Order + " RANGE ? TO ?"));
    TORVStatementManager* Inserted = Database->PrepareStatement(u"SELECT id, a FROM d");
    TORVStatementManager* Emptied = Database->PrepareStatement(u"DELETE FROM d");
    auto Run = [](TORVStatementManager* Statement, int32_t First, int32_t Last) {
      if (First != 0) {
        Statement->GetParamValues()->GetParams(0)->SetAsInteger(First);
        Statement->GetParamValues()->GetParams(1)->SetAsInteger(Last);
      }
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      return Cursor != nullptr ? Rows(*Cursor) : Strings();
    };
    for (const auto& [First, Last] : Ranges) {
      SCOPED_TRACE("RANGE " + std::to_string(First) + " TO " + std::to_string(Last));
      EXPECT_EQ(Sorted(Run(In, First, Last)), Sorted(Joined(SQLite.Query(Slice("id", First, Last)))));
      EXPECT_EQ(Run(Scalar, First, First), Joined(SQLite.Query(Slice("id, a", First, First))));
      Run(Insert, First, Last);
      EXPECT_EQ(Sorted(Run(Inserted, 0, 0)), Sorted(Joined(SQLite.Query(Slice("id, a", First, Last)))));
      Run(Emptied, 0, 0);
    }
    for (TORVStatementManager* Statement : {In, Scalar, Insert, Inserted, Emptied})
      Database->FreeStatementManager(Statement);
  }
}

// Unordered builds keep their rows and append them in chunks: wide rows
// end a chunk by its bytes many times over and pass a flush, text is read
// back from the appended rows, a RANGE stops at its end with rows still
// kept, and each result holds the rows in the order the walk made them,
// read forward and backward alike.
TEST_F(OrderedResultTest, UnorderedBuildsAnswerAsSQLiteInWalkOrderAcrossChunks) {
  const uint32_t Seed = test::TestSeed(79214);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 1500;
  AddRows(1, Count + 1, Random);
  struct TCase {
    std::string Sql;
    std::string Theirs;
    int32_t ResultRows;
  };
  const auto Qualifying = Joined(SQLite.Query("SELECT COUNT(*) FROM o WHERE c > -150"));
  ASSERT_EQ(Qualifying.size(), 1u);
  const int32_t Filtered = std::stoi(Qualifying.front());
  const std::vector<TCase> Cases = {
      {"SELECT id, a, z FROM o", "SELECT id, a, z FROM o ORDER BY id", Count},
      {"SELECT id, c, b, z FROM o WHERE c > -150", "SELECT id, c, b, z FROM o WHERE c > -150 ORDER BY id", Filtered},
      {"SELECT o.id, p.z, p.c FROM o INNER JOIN o p ON p.id = o.id WHERE o.c > -150",
       "SELECT o.id, p.z, p.c FROM o INNER JOIN o p ON p.id = o.id WHERE o.c > -150 ORDER BY o.id", Filtered},
      {"SELECT id, z FROM o RANGE 1 TO 700", "SELECT id, z FROM o ORDER BY id LIMIT 700", 700},
      {"SELECT id, b FROM o WHERE c > -150 RANGE 1 TO 1100",
       "SELECT id, b FROM o WHERE c > -150 ORDER BY id LIMIT 1100", std::min(Filtered, 1100)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Case.Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Query.Manager->GetResultTableManager()->GetRowCount(), Case.ResultRows);
    const Strings Forward = Rows(*Cursor);
    EXPECT_EQ(Forward, Joined(SQLite.Query(Case.Theirs)));
    Strings Backward = RowsBackward(*Cursor);
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Forward);
  }
}

// Whole-number keys at and near both ends of their range, with NULLs and
// runs of equal keys, in both directions and under a RANGE: the order of
// their signs, of NULL and of equal keys must not slip.
TEST_F(OrderedResultTest, OrdersKeysAtTheEndsOfTheirRangeAsSQLite) {
  constexpr int64_t Lowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t Highest = std::numeric_limits<int64_t>::max();
  const std::vector<std::optional<int64_t>> Keys = {Highest, 0,      Lowest, std::nullopt, -1, 1, Lowest + 1,
                                                    Highest - 1, -1,   std::nullopt, Highest, 0, Lowest};
  constexpr int32_t Count = 300;
  AddRows(1, Count + 1, [&](int32_t Id) {
    TRow Row;
    Row.B = Keys[static_cast<size_t>(Id * 7) % Keys.size()];
    Row.C = Keys[static_cast<size_t>(Id) % Keys.size()].has_value() ? std::optional<int64_t>(Id % 5 - 2) : std::nullopt;
    Row.Z = "z";
    return Row;
  });
  for (const char* Tail : {" ORDER BY b", " ORDER BY b DESC", " ORDER BY c DESC", " ORDER BY c"}) {
    const std::string Sql = std::string("SELECT id, b, c FROM o") + Tail;
    SCOPED_TRACE(Sql);
    test::TCompiledQuery& Query = Compile(Utf8ToString(Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    EXPECT_EQ(Ours(Query, true), Joined(SQLite.Query(Sql + ", id")));
    test::TCompiledQuery& Ranged = Compile(Utf8ToString(Sql + " RANGE 5 TO 60"));
    Ranged.Manager->SetWantLiveResult(false);
    Ranged.Manager->Prepare();
    EXPECT_EQ(Ours(Ranged, true), Joined(SQLite.Query(Sql + ", id LIMIT 56 OFFSET 4")));
  }
}

// Keys spread over more than one digit of the radix order, up to the
// widest spread it takes (2^32 - 2 between the lowest and the highest
// value) and one past it, which the comparison sort orders: with NULLs and
// runs of equal keys, ascending and descending, in one chunk and in many,
// the rows come back as SQLite orders them, equal keys in the walk's order.
TEST_F(OrderedResultTest, OrdersKeysSpreadWideAsSQLiteInOneChunkAndInMany) {
  const uint32_t Seed = test::TestSeed(78130);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<int64_t> Spread = {-2147483647, -2147483000, -70000, -2049, -2048, -1, 0,
                                       1,           2047,        2048,   4095, 65536, 3000000, 2147483646};
  const std::vector<int64_t> Edge = {-2147483648LL, -2147483647, 0, 5, -5, 2147483647};
  constexpr int32_t Count = 420;
  AddRows(1, Count + 1, [&](int32_t) {
    TRow Row;
    Row.C = Random() % 8 == 0 ? std::nullopt : std::optional<int64_t>(Spread[Random() % Spread.size()]);
    Row.B = Random() % 8 == 0 ? std::nullopt : std::optional<int64_t>(Edge[Random() % Edge.size()]);
    Row.Z = "z";
    return Row;
  });
  TORVStaticBuildBounds Chunked;
  Chunked.SortedBytes = 1024;
  // c spreads 2^32 - 3 wide, b 2^32 - 1, and 2^32 - 2 without its lowest
  // value.
  for (const char* Sql : {"SELECT id, c FROM o ORDER BY c", "SELECT id, c FROM o ORDER BY c DESC",
                          "SELECT id, b FROM o ORDER BY b DESC", "SELECT id, b FROM o WHERE b > -2147483648 ORDER BY b",
                          "SELECT id, b FROM o WHERE b > -2147483648 ORDER BY b DESC",
                          "SELECT id, b FROM o WHERE b < 2147483647 ORDER BY b"}) {
    SCOPED_TRACE(Sql);
    const Strings Theirs = Joined(SQLite.Query(std::string(Sql) + ", id"));
    for (const TORVStaticBuildBounds& Bounds : {TORVStaticBuildBounds{}, Chunked}) {
      test::TCompiledQuery& Query = Compile(Utf8ToString(Sql));
      Query.Manager->SetWantLiveResult(false);
      Query.Manager->SetStaticBuildBounds(Bounds);
      Query.Manager->Prepare();
      EXPECT_EQ(Ours(Query), Theirs) << "chunk bytes " << Bounds.SortedBytes;
    }
  }
}


// Wide rows, so that the result's rows cache holds few of them, and more
// rows than the build appends in one call: one sorted chunk reaches the
// result in several appends, runs of equal keys (NULLs among them) going
// on across the boundary between two. Read forward, backward and placed
// at seeded places (each call's edge among them), the rows are SQLite's,
// equal keys in the walk's order.
TEST_F(OrderedResultTest, SortedChunkAppendedInSeveralCallsAnswersAsSQLite) {
  const uint32_t Seed = test::TestSeed(61873);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Count = 1300;
  AddRows(1, Count + 1, Random);
  for (const char* Order : {"a", "a DESC", "c DESC, a", "a, b DESC"}) {
    const std::string Sql = std::string("SELECT id, a, c, b, z FROM o ORDER BY ") + Order;
    SCOPED_TRACE(Sql);
    const Strings Model = Joined(SQLite.Query(Sql + ", id"));
    ASSERT_EQ(Model.size(), static_cast<size_t>(Count));
    test::TCompiledQuery& Query = Compile(Utf8ToString(Sql));
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->Prepare();
    EXPECT_EQ(Ours(Query, true), Model);
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Sql));
    ASSERT_NE(Cursor, nullptr);
    std::vector<int32_t> Places = {1, 1023, 1024, 1025, 1026, Count};
    for (int32_t Round = 0; Round < 30; ++Round)
      Places.push_back(1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)));
    std::shuffle(Places.begin(), Places.end(), Random);
    for (const int32_t Place : Places) {
      Cursor->SetToSequenceNumber(Place);
      ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(Place - 1)]) << "placed at " << Place;
      if (Place < Count) {
        Cursor->Next();
        ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(Place)]) << "after " << Place;
        Cursor->Prior();
      }
      if (Place > 1) {
        Cursor->Prior();
        ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(Place - 2)]) << "before " << Place;
      }
    }
  }
}

// An ordered result walked to its ends both ways and by random steps from
// random places, with and without a filter that leaves rows out between
// the steps' landings: every row, and BOF and EOF at the ends, as a sorted
// model of the rows (SQLite's, equal keys in the walk's order) has them.
TEST_F(OrderedResultTest, StepsFromAnyPlaceFollowASortedModelWithAndWithoutAFilter) {
  const uint32_t Seed = test::TestSeed(80417);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  AddRows(1, 331, Random);
  struct TCase {
    std::string Order;
    std::string Filter;
  };
  const std::vector<TCase> Cases = {
      {"c", ""},
      {"b DESC", ""},
      {"a, c DESC", ""},
      {"c", "a > 0"},
      {"a DESC, b", "c < -50 OR c > 120"},
      {"b", "c > 1000"},
  };
  for (const TCase& Case : Cases) {
    const std::string Sql = "SELECT id, a, c, b FROM o ORDER BY " + Case.Order;
    SCOPED_TRACE(Sql + (Case.Filter.empty() ? "" : " filtered by " + Case.Filter));
    const Strings Model = Joined(SQLite.Query("SELECT id, a, c, b FROM o" +
                                              (Case.Filter.empty() ? "" : " WHERE " + Case.Filter) + " ORDER BY " +
                                              Case.Order + ", id"));
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Sql));
    ASSERT_NE(Cursor, nullptr);
    if (!Case.Filter.empty()) Cursor->ActivateFilter(Cursor->CreateFilter(Utf8ToString(Case.Filter), false, false, false));

    Strings Forward;
    for (Cursor->First(); !Cursor->GetEOF() && Forward.size() <= Model.size(); Cursor->Next())
      Forward.push_back(CurrentLine(*Cursor));
    EXPECT_EQ(Forward, Model);
    Strings Backward;
    for (Cursor->Last(); !Cursor->GetBOF() && Backward.size() <= Model.size(); Cursor->Prior())
      Backward.push_back(CurrentLine(*Cursor));
    std::reverse(Backward.begin(), Backward.end());
    EXPECT_EQ(Backward, Model);
    if (Model.empty()) {
      EXPECT_TRUE(Cursor->GetBOF() && Cursor->GetEOF());
      continue;
    }

    const auto Rows = static_cast<int32_t>(Model.size());
    for (int32_t Round = 0; Round < 12 && !HasFailure(); ++Round) {
      int32_t At = static_cast<int32_t>(Random() % static_cast<uint32_t>(Rows));
      Cursor->SetToSequenceNumber(At + 1);
      ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(At)]) << "placed at " << At + 1;
      for (int32_t Step = 0; Step < 25; ++Step) {
        const bool Ahead = Random() % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(Round) + " step " + std::to_string(Step) + (Ahead ? " Next" : " Prior") +
                     " from " + std::to_string(At + 1));
        if (Ahead) {
          Cursor->Next();
          if (At + 1 == Rows) {
            ASSERT_TRUE(Cursor->GetEOF());
            break;
          }
          ++At;
          ASSERT_FALSE(Cursor->GetEOF());
        } else {
          Cursor->Prior();
          if (At == 0) {
            ASSERT_TRUE(Cursor->GetBOF());
            break;
          }
          --At;
          ASSERT_FALSE(Cursor->GetBOF());
        }
        ASSERT_EQ(CurrentLine(*Cursor), Model[static_cast<size_t>(At)]);
      }
    }
  }
}

}  // namespace
}  // namespace orv
