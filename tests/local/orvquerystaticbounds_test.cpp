// Grouped and distinct static builds past the result's memory bounds: seeded
// rows grouped, made distinct and ordered with the bounds lowered and left
// as they are, text keys grouped with and without the key map, groups read
// through joins and derived tables, and DISTINCT over text keys of every
// length, case and padding, each answered as SQLite answers it.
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


// Grouped, distinct and ordered builds over seeded rows of m(id, x, y, z,
// w), ordered ones of a join too: NULLs, duplicates, negative numbers,
// several grouping columns and more groups than the lowered memory bounds
// hold (so that groups are written before the walk ends and keys are
// looked up in the result's indexes, and sorted rows are written in many
// chunks, between which the walk fills rows again). Each query answers
// SQLite's rows, and the same rows in the same order as with the bounds
// left as they are; a SUM beyond its type fails alike both ways.
class StaticBoundsTest : public StaticQueryTest {
 protected:
  void SetUp() override {
    StaticQueryTest::SetUp();
    test::StoreTables(*Database, {u"m"}, [](TORVBaseTable& Table) {
      // t holds the first lock slot.
      Table.SetLockSlot(2);
      for (const char16_t* Column : {u"id", u"x", u"y"}) AddTestColumn(Table.GetColumns(), Column, dtInteger);
      AddTestColumn(Table.GetColumns(), u"w", dtBigInt);
      AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 8);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
    });
  }

  // The rows of Text's static result, in its order, built under Bounds.
  Strings Built(const TORVString& Text, const TORVStaticBuildBounds& Bounds) {
    test::TCompiledQuery& Query = Compile(Text);
    Query.Manager->SetWantLiveResult(false);
    Query.Manager->SetStaticBuildBounds(Bounds);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    EXPECT_NE(Cursor, nullptr) << StringToUtf8(Text);
    return Cursor != nullptr ? Rows(*Cursor) : Strings{};
  }

  // One row of m, stored through Cursor and given to SQLite alike.
  static void StoreRow(TORVCursor& Cursor, test::TORVSQLiteOracle& SQLite, int32_t Id,
                       const std::optional<int32_t>& X, const std::optional<int32_t>& Y,
                       const std::optional<int64_t>& W, const std::optional<std::string>& Z) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    TORVRowValues& Values = *Row->GetValues();
    Values.GetItems(1)->SetAsInteger(Id);
    auto SetInteger = [&](int32_t Position, const std::optional<int32_t>& Value) {
      if (Value)
        Values.GetItems(Position)->SetAsInteger(*Value);
      else
        Values.GetItems(Position)->SetAsNull(true);
    };
    SetInteger(2, X);
    SetInteger(3, Y);
    if (W)
      Values.GetItems(4)->SetAsLargeInt(*W);
    else
      Values.GetItems(4)->SetAsNull(true);
    if (Z)
      Values.GetItems(5)->SetAsString(Utf8ToString(*Z));
    else
      Values.GetItems(5)->SetAsNull(true);
    Cursor.Insert(*Row);
    SQLite.Exec("INSERT INTO m VALUES (" + std::to_string(Id) + ", " + test::SqlValue(X) + ", " + test::SqlValue(Y) +
                ", " + (W ? std::to_string(*W) : std::string("NULL")) + ", " + test::SqlText(Z) + ")");
  }

  struct TCase {
    const char* Sql;
    // SQLite's query giving the same rows; its order is compared only
    // when Ordered.
    const char* Theirs;
    bool Ordered;
  };
  // Each case's rows as SQLite's, and alike with the bounds left as they
  // are and under Small.
  void ExpectAsSQLite(const std::vector<TCase>& Cases, const TORVStaticBuildBounds& Small,
                      test::TORVSQLiteOracle& SQLite) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(Case.Sql);
      const TORVString Text = Utf8ToString(Case.Sql);
      const Strings Ours = Built(Text, TORVStaticBuildBounds{});
      EXPECT_EQ(Built(Text, Small), Ours);
      const Strings Theirs = Joined(SQLite.Query(Case.Theirs != nullptr ? Case.Theirs : Case.Sql));
      if (Case.Ordered)
        EXPECT_EQ(Ours, Theirs);
      else
        EXPECT_EQ(Sorted(Ours), Sorted(Theirs));
    }
  }
};

TEST_F(StaticBoundsTest, BuildsPastTheirMemoryBoundsAnswerAsSQLiteDoes) {
  const uint32_t Seed = test::TestSeed(73150);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Texts[] = {"ab", "abc", "b", "ba", "c", "cd", "d", "dd"};
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE m (id INTEGER, x INTEGER, y INTEGER, w INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    for (int32_t Id = 1; Id <= 500; ++Id) {
      // The first two rows make sure of a group x = 7.
      std::optional<int32_t> X = Id <= 2 ? 7 : Pick(12) == 0 ? std::nullopt : std::optional<int32_t>(Pick(61) - 30);
      std::optional<int32_t> Y = Pick(8) == 0 ? std::nullopt : std::optional<int32_t>(Pick(7) - 3);
      // w overflows a SUM of the group x = 7 only.
      const int64_t W = X == 7 ? int64_t{5000000000000000000} : Pick(100);
      std::optional<std::string> Z = Pick(9) == 0 ? std::nullopt : std::optional<std::string>(Texts[Pick(8)]);
      StoreRow(*Cursor, SQLite, Id, X, Y, W, Z);
    }
  }
  SQLite.Exec("COMMIT");
  TORVStaticBuildBounds Small;
  Small.MappedKeys = 7;
  Small.WaitingGroups = 5;
  Small.SortedBytes = 256;
  const std::vector<TCase> Cases = {
      {"SELECT x, COUNT(*) AS n, SUM(y) AS s FROM m GROUP BY x", nullptr, false},
      {"SELECT x, y, COUNT(*) AS n, SUM(id) AS s, MIN(z) AS l FROM m GROUP BY x, y", nullptr, false},
      {"SELECT y, x, COUNT(y) AS n FROM m GROUP BY y, x HAVING COUNT(*) > 1 ORDER BY n, y, x", nullptr, true},
      {"SELECT z, COUNT(*) AS n, SUM(x) AS s FROM m GROUP BY z", nullptr, false},
      // Every aggregate over whole numbers, NULLs among them, COUNT of text
      // and one only HAVING reads; then aggregates beside items the
      // evaluator must add up.
      {"SELECT x, COUNT(*) AS n, COUNT(y) AS c, SUM(y) AS s, MIN(y) AS l, MAX(y) AS h, COUNT(z) AS t, MIN(w) AS k, "
       "MAX(w) AS g FROM m GROUP BY x HAVING MAX(id) > 100",
       nullptr, false},
      {"SELECT x, COUNT(*) AS n, SUM(w) - 1 AS s, AVG(y) AS a, COUNT(DISTINCT y) AS d, MAX(z) AS h FROM m "
       "WHERE x <> 7 GROUP BY x",
       "SELECT x, COUNT(*), SUM(w) - 1, SUM(y) / COUNT(y), COUNT(DISTINCT y), MAX(z) FROM m WHERE x <> 7 GROUP BY x",
       false},
      {"SELECT DISTINCT x, y FROM m", nullptr, false},
      {"SELECT DISTINCT z FROM m", nullptr, false},
      {"SELECT DISTINCT y, z FROM m", nullptr, false},
      {"SELECT id, x FROM m ORDER BY x", "SELECT id, x FROM m ORDER BY x, id", true},
      {"SELECT id, y, x FROM m ORDER BY y DESC, x", "SELECT id, y, x FROM m ORDER BY y DESC, x, id", true},
      // Whole-number items of two tables, the inner one's missing rows
      // NULL, and a BIGINT key beside a key with NULLs.
      {"SELECT b.id, a.x, b.w FROM m b LEFT OUTER JOIN m a ON a.id = b.y ORDER BY b.id DESC", nullptr, true},
      {"SELECT w, id, y FROM m ORDER BY w DESC, y", "SELECT w, id, y FROM m ORDER BY w DESC, y, id", true},
  };
  ExpectAsSQLite(Cases, Small, SQLite);
  // The total of x = 7 is beyond BigInt, whichever way its group is kept.
  const TORVString Overflow = u"SELECT x, SUM(w) AS s FROM m GROUP BY x";
  const std::string Error = test::ErrorOf([&] { Built(Overflow, TORVStaticBuildBounds{}); });
  EXPECT_NE(Error, "no error");
  EXPECT_EQ(test::ErrorOf([&] { Built(Overflow, Small); }), Error);
}

// Ordered and distinct builds over seeded rows of m, more of them than
// the result's read-ahead keeps at once: one whole-number key whose values
// lie close together (NULLs and duplicates among them), a BIGINT key whose
// values lie too far apart for that, several keys mixing directions, and
// texts of several lengths. Each answers SQLite's rows in SQLite's order,
// equal keys in the order of the walk (id order), with the bounds left as
// they are and with sorted rows written in many chunks; one ranged ORDER
// BY, run again with other ends, gives each time the rows up to its end.
TEST_F(StaticBoundsTest, SeededOrdersOverManyRowBuffersAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(52817);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Count) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Texts[] = {"a", "ab", "abc", "abcdefgh", "b", "ba", "bcdefg", "c", "cc", "d"};
  constexpr int32_t RowCount = 3000;
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE m (id INTEGER, x INTEGER, y INTEGER, w INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    for (int32_t Id = 1; Id <= RowCount; ++Id) {
      const std::optional<int32_t> X = Pick(10) == 0 ? std::nullopt : std::optional<int32_t>(Pick(41) - 20);
      const std::optional<int32_t> Y = Pick(10) == 0 ? std::nullopt : std::optional<int32_t>(Pick(2001) - 1000);
      // Some far apart, many alike.
      const std::optional<int64_t> W =
          Pick(12) == 0   ? std::nullopt
          : Pick(3) == 0  ? std::optional<int64_t>(static_cast<int64_t>(Random()) * 4096 - (int64_t{1} << 40))
                          : std::optional<int64_t>(Pick(5) * (int64_t{1} << 33));
      const std::optional<std::string> Z =
          Pick(9) == 0 ? std::nullopt : std::optional<std::string>(Texts[Pick(static_cast<int32_t>(std::size(Texts)))]);
      StoreRow(*Cursor, SQLite, Id, X, Y, W, Z);
    }
  }
  SQLite.Exec("COMMIT");
  TORVStaticBuildBounds Small;
  Small.SortedBytes = 4096;
  const std::vector<TCase> Cases = {
      {"SELECT id, x FROM m ORDER BY x", "SELECT id, x FROM m ORDER BY x, id", true},
      {"SELECT x, id, y FROM m ORDER BY x DESC", "SELECT x, id, y FROM m ORDER BY x DESC, id", true},
      {"SELECT id, w FROM m ORDER BY w", "SELECT id, w FROM m ORDER BY w, id", true},
      {"SELECT w, id FROM m ORDER BY w DESC", "SELECT w, id FROM m ORDER BY w DESC, id", true},
      {"SELECT id, x, y FROM m ORDER BY x, y DESC", "SELECT id, x, y FROM m ORDER BY x, y DESC, id", true},
      {"SELECT id, y, w, x FROM m ORDER BY y DESC, w, x DESC",
       "SELECT id, y, w, x FROM m ORDER BY y DESC, w, x DESC, id", true},
      {"SELECT z, id FROM m ORDER BY z", "SELECT z, id FROM m ORDER BY z, id", true},
      {"SELECT id, z, x FROM m ORDER BY z DESC, x", "SELECT id, z, x FROM m ORDER BY z DESC, x, id", true},
      {"SELECT DISTINCT x FROM m", nullptr, false},
      {"SELECT DISTINCT z, x FROM m", nullptr, false},
      {"SELECT DISTINCT w FROM m", nullptr, false},
  };
  ExpectAsSQLite(Cases, Small, SQLite);

  // The ordering index holds each row under its own key: a range of one
  // key finds the rows with that key and no other.
  struct TKeyRange {
    const char* Sql;
    const char* Column;
    std::vector<int64_t> Keys;
  };
  const TKeyRange KeyRanges[] = {
      {"SELECT id, x FROM m ORDER BY x", "x", {-20, -3, 0, 1, 19, 20, 21}},
      {"SELECT id, x FROM m ORDER BY x DESC", "x", {-20, -1, 7, 20}},
      {"SELECT id, w FROM m ORDER BY w", "w", {0, int64_t{1} << 33, int64_t{3} << 33, 5}},
  };
  for (const TKeyRange& Case : KeyRanges) {
    SCOPED_TRACE(Case.Sql);
    std::unique_ptr<TORVCursor> Cursor = StaticCursor(Utf8ToString(Case.Sql));
    auto* Indexed = dynamic_cast<TORVIndexedLocalCursor*>(Cursor.get());
    ASSERT_NE(Indexed, nullptr);
    ASSERT_GE(Indexed->GetActiveIndex(), 0);
    TORVIndex* Index = Indexed->GetIndexes()->GetIndex(Indexed->GetActiveIndex());
    for (const int64_t Key : Case.Keys) {
      SCOPED_TRACE(Key);
      TORVContainedIndexKeyValues Start(Indexed->GetCharacterSet(), Index);
      TORVContainedIndexKeyValues End(Indexed->GetCharacterSet(), Index);
      Start.GetItems(0)->SetAsLargeInt(Key);
      End.GetItems(0)->SetAsLargeInt(Key);
      Indexed->SetRange(Start, End);
      EXPECT_EQ(Rows(*Cursor), Joined(SQLite.Query("SELECT id, " + std::string(Case.Column) + " FROM m WHERE " +
                                                   Case.Column + " = " + std::to_string(Key) + " ORDER BY id")));
    }
  }

  // One prepared ranged ORDER BY: whatever end each run asks for, and
  // whether it builds or reuses the result, it gives the rows up to it.
  TORVStatementManager* Ranged = Database->PrepareStatement(u"SELECT id, x FROM m ORDER BY x RANGE 1 TO ?");
  for (const int32_t End : {5, RowCount, 3, RowCount + 10, 1500, 1}) {
    SCOPED_TRACE("RANGE 1 TO " + std::to_string(End));
    Ranged->GetParamValues()->GetParams(0)->SetAsInteger(End);
    std::unique_ptr<TORVCursor> Cursor(Ranged->Execute());
    ASSERT_NE(Cursor, nullptr);
    EXPECT_EQ(Rows(*Cursor), Joined(SQLite.Query("SELECT id, x FROM m ORDER BY x, id LIMIT " + std::to_string(End))));
  }
  Database->FreeStatementManager(Ranged);
}

// Text keys whose spellings differ in case and trailing blanks, seeded:
// DISTINCT and GROUP BY over them, under the column's own collation and a
// case-blind one, answer the same rows whether keys are kept in memory or
// every key is looked up in the result's index; a case-blind key is one
// row per spelling folded to lower case.
TEST_F(StaticBoundsTest, TextKeysGroupAlikeWithAndWithoutTheKeyMap) {
  const uint32_t Seed = test::TestSeed(76210);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const char* const Texts[] = {"ab", "AB", "Ab", "ab ", "AB  ", "b", "B", "b ", "", " "};
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    for (int32_t Id = 1; Id <= 120; ++Id) {
      const uint32_t Pick = Random() % 11;
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      Values.GetItems(2)->SetAsInteger(static_cast<int32_t>(Random() % 5));
      if (Pick == 10)
        Values.GetItems(5)->SetAsNull(true);
      else
        Values.GetItems(5)->SetAsString(Utf8ToString(Texts[Pick]));
      Cursor->Insert(*Row);
    }
  }
  TORVStaticBuildBounds NoMap;
  NoMap.MappedKeys = 0;
  NoMap.WaitingGroups = 0;
  for (const char* Sql :
       {"SELECT DISTINCT z FROM m", "SELECT DISTINCT z COLLATE ENU_CI AS c FROM m", "SELECT DISTINCT x, z FROM m",
        "SELECT z, COUNT(*) AS n, SUM(x) AS s FROM m GROUP BY z",
        "SELECT z COLLATE ENU_CI AS c, COUNT(*) AS n, MAX(x) AS h FROM m GROUP BY c"}) {
    SCOPED_TRACE(Sql);
    const TORVString Text = Utf8ToString(Sql);
    EXPECT_EQ(Sorted(Built(Text, TORVStaticBuildBounds{})), Sorted(Built(Text, NoMap)));
  }
  // A case-blind DISTINCT keeps no two spellings that differ in case
  // alone.
  const Strings Blind = Built(u"SELECT DISTINCT z COLLATE ENU_CI AS c FROM m", {});
  std::set<std::string> Lowered;
  for (std::string Line : Blind) {
    for (char& Character : Line) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
    Lowered.insert(Line);
  }
  EXPECT_EQ(Lowered.size(), Blind.size());
  EXPECT_GE(Blind.size(), 3u);
}

// Grouped builds whose grouping columns and aggregate arguments are read
// through references that stand on another row at each step (both sides
// of a join, an outer join's missing rows, a derived table's columns), over
// seeded rows of INTEGER and BIGINT columns with NULLs and few keys met
// many times: a group's key or running total read from the row a reference
// stood on before, or a missing row's value taken for a number, would show
// here. Each query answers as SQLite does, with the groups kept in memory
// and with the bounds lowered so that they are written while the walk goes
// on.
TEST_F(StaticBoundsTest, GroupsReadThroughJoinsAndDerivedTablesAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(64093);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Maybe = [&](uint32_t NullEvery, uint32_t Limit, int32_t Shift) {
    return Random() % NullEvery == 0 ? std::nullopt
                                     : std::optional<int32_t>(static_cast<int32_t>(Random() % Limit) + Shift);
  };
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE m (id INTEGER, x INTEGER, y INTEGER, w INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"m", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    // Every fifth id is missing, so that the outer joins below miss rows.
    for (int32_t Id = 1; Id <= 240; ++Id) {
      if (Id % 5 == 0) continue;
      const std::optional<int32_t> X = Maybe(9, 13, -6);
      const std::optional<int32_t> Y = Maybe(6, 40, -20);
      const std::optional<int32_t> W = Maybe(7, 4, 0);
      const std::optional<int64_t> Wide =
          W ? std::optional<int64_t>(int64_t{*W} * 3000000000LL - 4000000000LL) : std::nullopt;
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      test::SetInt(*Values.GetItems(2), X);
      test::SetInt(*Values.GetItems(3), Y);
      if (Wide)
        Values.GetItems(4)->SetAsLargeInt(*Wide);
      else
        Values.GetItems(4)->SetAsNull(true);
      Values.GetItems(5)->SetAsNull(true);
      Cursor->Insert(*Row);
      SQLite.Exec("INSERT INTO m VALUES (" + std::to_string(Id) + ", " + test::SqlValue(X) + ", " + test::SqlValue(Y) +
                  ", " + (Wide ? std::to_string(*Wide) : std::string("NULL")) + ", NULL)");
    }
  }
  SQLite.Exec("COMMIT");
  TORVStaticBuildBounds Small;
  Small.MappedKeys = 4;
  Small.WaitingGroups = 3;
  for (const char* Sql : {
           "SELECT b.x, COUNT(*) AS n, SUM(a.y) AS s, MIN(b.y) AS l, MAX(a.w) AS h FROM m a INNER JOIN m b ON b.id = "
           "a.id + 1 GROUP BY b.x",
           "SELECT a.x, b.w, COUNT(b.y) AS n, SUM(b.y) AS s, MIN(b.w) AS l FROM m a LEFT OUTER JOIN m b ON b.id = a.id "
           "+ 1 GROUP BY a.x, b.w",
           "SELECT b.y, COUNT(*) AS n, COUNT(b.id) AS c, SUM(a.x) AS s, MAX(b.x) AS h FROM m a LEFT OUTER JOIN m b ON "
           "b.id = a.id + 2 GROUP BY b.y",
           "SELECT d.w, COUNT(*) AS n, SUM(d.x) AS s, SUM(d.w) AS t FROM (SELECT w, x FROM m WHERE id > 30) d GROUP "
           "BY d.w",
           "SELECT w, x, COUNT(*) AS n, SUM(y) AS s, MIN(w) AS l FROM m GROUP BY w, x",
           "SELECT b.x * 2 AS k, COUNT(*) AS n, SUM(a.x) AS s FROM m a INNER JOIN m b ON b.id = a.id + 1 GROUP BY k",
       }) {
    SCOPED_TRACE(Sql);
    const TORVString Text = Utf8ToString(Sql);
    const Strings Theirs = Sorted(Joined(SQLite.Query(Sql)));
    EXPECT_EQ(Sorted(Built(Text, TORVStaticBuildBounds{})), Theirs);
    EXPECT_EQ(Sorted(Built(Text, Small)), Theirs);
  }
}

// DISTINCT over text keys of every length from 0 to 24 characters and
// some longer ones up to the column's 64, spellings met several times
// beside spellings that differ from them in one character only (the first
// or the last) or in the case of one, with NULLs, alone and beside an
// integer key: the keys kept in memory are hashed in pieces by their
// length, and a key placed wrong would come back twice or hide a different
// one. Answered as SQLite answers; a case-blind key keeps one row per
// spelling folded to lower case.
class DistinctTextKeysTest : public StaticQueryTest {
 protected:
  void SetUp() override {
    StaticQueryTest::SetUp();
    test::StoreTables(*Database, {u"dk"}, [](TORVBaseTable& Table) {
      Table.SetLockSlot(2);
      AddTestColumn(Table.GetColumns(), u"id", dtInteger);
      AddTestColumn(Table.GetColumns(), u"x", dtInteger);
      AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 64);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
    });
  }

  // The row (Id, X, Z) into dk through Cursor and into SQLite's dk.
  static void AddRow(TORVCursor& Cursor, TORVCursorRow& Row, test::TORVSQLiteOracle& SQLite, int32_t Id,
                     const std::optional<int32_t>& X, const std::optional<std::string>& Z) {
    Cursor.InitializeRow(Row);
    TORVRowValues& Values = *Row.GetValues();
    Values.GetItems(1)->SetAsInteger(Id);
    test::SetInt(*Values.GetItems(2), X);
    test::SetText(*Values.GetItems(3), Z);
    Cursor.Insert(Row);
    SQLite.Exec("INSERT INTO dk VALUES (" + std::to_string(Id) + ", " + test::SqlValue(X) + ", " + test::SqlText(Z) +
                ")");
  }

  // Each of Sqls answers here the rows SQLite answers, in any order.
  void ExpectAsSQLite(test::TORVSQLiteOracle& SQLite, std::initializer_list<const char*> Sqls) {
    for (const char* Sql : Sqls) {
      SCOPED_TRACE(Sql);
      EXPECT_EQ(Sorted(Static(Utf8ToString(Sql))), Sorted(Joined(SQLite.Query(Sql))));
    }
  }

  // Rows 1 to Count into dk and into SQLite's dk (made here): z one of
  // Spellings, x NULL once in NullEvery rows, else below XLimit.
  void AddSeededRows(test::TORVSQLiteOracle& SQLite, std::mt19937& Random,
                     const std::vector<std::optional<std::string>>& Spellings, int32_t Count, uint32_t NullEvery,
                     uint32_t XLimit) {
    SQLite.Exec("CREATE TABLE dk (id INTEGER, x INTEGER, z TEXT)");
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dk", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const std::optional<std::string>& Z = Spellings[Random() % Spellings.size()];
      const std::optional<int32_t> X = Random() % NullEvery == 0
                                           ? std::nullopt
                                           : std::optional<int32_t>(static_cast<int32_t>(Random() % XLimit));
      AddRow(*Cursor, *Row, SQLite, Id, X, Z);
    }
  }
};

TEST_F(DistinctTextKeysTest, KeysOfEveryLengthAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(81240);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // Per length, a base spelling and its one-character variants.
  std::vector<std::string> Spellings;
  std::vector<size_t> Lengths;
  for (size_t Length = 0; Length <= 24; ++Length) Lengths.push_back(Length);
  for (const size_t Length : {31, 32, 33, 48, 64}) Lengths.push_back(Length);
  for (const size_t Length : Lengths) {
    std::string Base;
    for (size_t At = 0; At < Length; ++At) Base += static_cast<char>('a' + (At * 7 + Length) % 26);
    Spellings.push_back(Base);
    if (Length == 0) continue;
    for (const size_t At : {size_t{0}, Length - 1}) {
      std::string Other = Base;
      Other[At] = Other[At] == 'q' ? 'r' : 'q';
      Spellings.push_back(Other);
    }
    std::string Upper = Base;
    Upper[Length / 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(Upper[Length / 2])));
    Spellings.push_back(Upper);
  }
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE dk (id INTEGER, x INTEGER, z TEXT)");
  SQLite.Exec("BEGIN");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dk", false, false));
    const auto Count = static_cast<int32_t>(Spellings.size() * 2);
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const uint32_t Pick = Random() % static_cast<uint32_t>(Spellings.size() + 4);
      const std::optional<std::string> Z =
          Pick < Spellings.size() ? std::optional<std::string>(Spellings[Pick]) : std::nullopt;
      const auto X = static_cast<int32_t>(Random() % 3);
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      Values.GetItems(2)->SetAsInteger(X);
      if (Z)
        Values.GetItems(3)->SetAsString(Utf8ToString(*Z));
      else
        Values.GetItems(3)->SetAsNull(true);
      Cursor->Insert(*Row);
      SQLite.Exec("INSERT INTO dk VALUES (" + std::to_string(Id) + ", " + std::to_string(X) + ", " +
                  (Z ? "'" + *Z + "'" : std::string("NULL")) + ")");
    }
  }
  SQLite.Exec("COMMIT");
  for (const char* Sql : {"SELECT DISTINCT z FROM dk", "SELECT DISTINCT x, z FROM dk", "SELECT DISTINCT z, x FROM dk"}) {
    SCOPED_TRACE(Sql);
    EXPECT_EQ(Sorted(Static(Utf8ToString(Sql))), Sorted(Joined(SQLite.Query(Sql))));
  }
  const Strings Blind = Static(u"SELECT DISTINCT z COLLATE ENU_CI AS c FROM dk");
  std::set<std::string> Lowered;
  for (std::string Line : Blind) {
    if (Line != "NULL")
      for (char& Character : Line) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
    Lowered.insert(Line);
  }
  EXPECT_EQ(Lowered.size(), Blind.size());
  const Strings Theirs = Joined(SQLite.Query("SELECT DISTINCT lower(z) FROM dk"));
  EXPECT_EQ(Lowered, std::set<std::string>(Theirs.begin(), Theirs.end()));
}

// DISTINCT whose key items read columns through references that stand on
// another row at each step (both sides of a join, a derived table's
// column) or that are no reference at all (a function's value), beside
// NULLs and keys met many times: each row's key must be read from the row
// the reference stands on now, never from the one it stood on before.
TEST_F(DistinctTextKeysTest, KeysReadThroughJoinsAndDerivedTablesAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(52417);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<std::optional<std::string>> Spellings = {"", "a", "ab", "Ab", "abc", "abd", std::nullopt,
                                                             "a longer spelling of twenty-nine"};
  test::TORVSQLiteOracle SQLite;
  AddSeededRows(SQLite, Random, Spellings, 120, 5, 4);
  ExpectAsSQLite(SQLite, {
                             "SELECT DISTINCT a.z, b.x FROM dk a INNER JOIN dk b ON b.id = a.id + 1",
                             "SELECT DISTINCT b.z, a.z FROM dk a INNER JOIN dk b ON b.id = a.id + 3 WHERE a.x IS "
                             "NOT NULL",
                             "SELECT DISTINCT d.z, d.x FROM (SELECT z, x FROM dk WHERE id > 10) d",
                             "SELECT DISTINCT UPPER(z), x FROM dk",
                             "SELECT DISTINCT x, z FROM dk WHERE x > 0",
                         });
}

// Select items that are plain columns of joined tables, an outer join's
// missing rows among them, read each row's own values in every shape of
// build: a column item is bound to its column once and never evaluated
// again, so a value left over from an earlier row would show here.
TEST_F(DistinctTextKeysTest, ColumnItemsOfJoinedAndMissingRowsAnswerAsSQLite) {
  const char* const Spellings[] = {"p", "q", "pq", "a much longer spelling"};
  test::TORVSQLiteOracle SQLite;
  SQLite.Exec("CREATE TABLE dk (id INTEGER, x INTEGER, z TEXT)");
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dk", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    // Ids 1 to 90 but every seventh: the joins below miss some rows.
    for (int32_t Id = 1; Id <= 90; ++Id) {
      if (Id % 7 == 0) continue;
      const std::optional<int32_t> X = Id % 5 == 0 ? std::nullopt : std::optional<int32_t>(Id % 4);
      const std::optional<std::string> Z =
          Id % 6 == 0 ? std::nullopt : std::optional<std::string>(Spellings[Id % 4]);
      AddRow(*Cursor, *Row, SQLite, Id, X, Z);
    }
  }
  struct TCase {
    const char* Sql;
    // Rows in a given order: compared as they come, else sorted.
    bool Ordered;
  };
  const TCase Cases[] = {
      {"SELECT DISTINCT b.z, b.x FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1", false},
      {"SELECT DISTINCT a.x, b.z FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 2", false},
      {"SELECT b.x, COUNT(*) AS n, SUM(a.id) AS t FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1 GROUP BY b.x",
       false},
      {"SELECT a.x, MAX(b.z) AS m, COUNT(b.id) AS n FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1 GROUP BY a.x",
       false},
      {"SELECT DISTINCT b.x + 1, a.z FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1", false},
      {"SELECT a.id, b.id, b.z, a.id * 2 FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1 ORDER BY a.id", true},
      {"SELECT b.id, a.z FROM dk a INNER JOIN dk b ON b.id = a.id + 3 ORDER BY b.id DESC", true},
      {"SELECT a.id, b.x FROM dk a LEFT OUTER JOIN dk b ON b.id = a.id + 1", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    const Strings Ours = Static(Utf8ToString(Case.Sql));
    const Strings Theirs = Joined(SQLite.Query(Case.Sql));
    EXPECT_EQ(Case.Ordered ? Ours : Sorted(Ours), Case.Ordered ? Theirs : Sorted(Theirs));
  }
}

// Items that must be evaluated at every row (expressions over the row's
// columns) beside plain columns, which are bound once, over seeded rows of
// few keys met many times, NULLs and spellings that differ in case alone:
// an expression skipped at some row would keep an earlier row's value and
// hide or repeat a key. Answered as SQLite answers; under a case-blind
// collation one row stands for each spelling folded to lower case.
TEST_F(DistinctTextKeysTest, ExpressionItemsBesideColumnItemsAnswerAsSQLite) {
  const uint32_t Seed = test::TestSeed(60311);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<std::optional<std::string>> Spellings = {"ab", "AB", "Ab", "b", "B", "", "abc", std::nullopt};
  test::TORVSQLiteOracle SQLite;
  AddSeededRows(SQLite, Random, Spellings, 300, 6, 3);
  ExpectAsSQLite(SQLite, {
                             "SELECT DISTINCT z, x + 1 AS y FROM dk",
                             "SELECT DISTINCT x, LOWER(z) AS l, z FROM dk",
                             "SELECT DISTINCT LOWER(z) AS l FROM dk",
                             "SELECT DISTINCT x * 2 AS w, x FROM dk",
                         });
  auto Lowered = [](const Strings& Lines) {
    std::set<std::string> Folded;
    for (std::string Line : Lines) {
      for (char& Character : Line) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
      Folded.insert(Line);
    }
    return Folded;
  };
  const Strings Blind = Static(u"SELECT DISTINCT x, z COLLATE ENU_CI AS c FROM dk");
  EXPECT_EQ(Lowered(Blind).size(), Blind.size());
  EXPECT_EQ(Lowered(Blind), Lowered(Joined(SQLite.Query("SELECT DISTINCT x, z FROM dk"))));
}

// DISTINCT over a variable and a fixed-width text column whose spellings
// differ in trailing blanks, in case, or not at all, with NULLs and texts
// that fill the column: each key is read from the row's own slot, so a
// key cut short, read past its characters or taken from an earlier row
// would merge or repeat spellings. GROUP BY over the same items, which
// decides on the index alone, answers the same classes of equal rows in
// each collation (trailing blanks never tell texts apart; a case-blind
// one folds case), though either may keep another spelling of a class.
TEST_F(DistinctTextKeysTest, BlankPaddedAndFullWidthKeysAnswerAsGrouping) {
  const uint32_t Seed = test::TestSeed(70913);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::StoreTables(*Database, {u"dc"}, [](TORVBaseTable& Table) {
    Table.SetLockSlot(3);
    AddTestColumn(Table.GetColumns(), u"id", dtInteger);
    AddTestColumn(Table.GetColumns(), u"z", dtCharacter, stVarChar, 12);
    AddTestColumn(Table.GetColumns(), u"c", dtCharacter, stChar, 6);
    test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
  });
  const std::vector<std::optional<std::u16string>> Variable = {
      u"ab", u"ab ", u"ab  ", u"AB", u"Ab ", u"", u" ", u"a", std::nullopt, u"abcdefghijkl", u"abcdefghijk ",
      u"ABCDEFGHIJKL"};
  const std::vector<std::optional<std::u16string>> Fixed = {u"ab", u"ab ", u"AB", u"", u"abcdef", u"ABCDEF",
                                                            std::nullopt, u" b"};
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"dc", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (int32_t Id = 1; Id <= 200; ++Id) {
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Id);
      const auto& Z = Variable[Random() % Variable.size()];
      const auto& C = Fixed[Random() % Fixed.size()];
      if (Z) Values.GetItems(2)->SetAsString(*Z);
      if (C) Values.GetItems(3)->SetAsString(*C);
      Cursor->Insert(*Row);
    }
  }
  struct TCase {
    const char16_t* Distinct;
    const char16_t* Grouped;
    // The first field is case-blind.
    bool Blind;
  };
  const TCase Cases[] = {
      {u"SELECT DISTINCT z FROM dc", u"SELECT z FROM dc GROUP BY z", false},
      {u"SELECT DISTINCT c FROM dc", u"SELECT c FROM dc GROUP BY c", false},
      {u"SELECT DISTINCT z, c FROM dc", u"SELECT z, c FROM dc GROUP BY z, c", false},
      {u"SELECT DISTINCT c, z FROM dc WHERE id > 50", u"SELECT c, z FROM dc WHERE id > 50 GROUP BY c, z", false},
      {u"SELECT DISTINCT z COLLATE ENU_CI AS k FROM dc", u"SELECT z COLLATE ENU_CI AS k FROM dc GROUP BY k", true},
      {u"SELECT DISTINCT c COLLATE ENU_CI AS k, z FROM dc",
       u"SELECT c COLLATE ENU_CI AS k, z FROM dc GROUP BY k, z", true},
  };
  // A row's class: each field without its trailing blanks, the first one
  // folded to lower case when Blind.
  auto Classes = [](const Strings& Lines, bool Blind) {
    std::multiset<std::string> Folded;
    for (const std::string& Line : Lines) {
      std::string Class;
      size_t Start = 0;
      for (bool First = true;; First = false) {
        const size_t End = std::min(Line.find(',', Start), Line.size());
        std::string Field = Line.substr(Start, End - Start);
        Field.erase(Field.find_last_not_of(' ') + 1);
        if (First && Blind)
          for (char& Character : Field) Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
        Class += Field + '|';
        if (End == Line.size()) break;
        Start = End + 1;
      }
      Folded.insert(Class);
    }
    return Folded;
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Distinct));
    const std::multiset<std::string> Ours = Classes(Static(Case.Distinct), Case.Blind);
    EXPECT_EQ(Ours, Classes(Static(Case.Grouped), Case.Blind));
    // No class twice.
    EXPECT_EQ(std::set<std::string>(Ours.begin(), Ours.end()).size(), Ours.size());
    EXPECT_GE(Ours.size(), 3u);
  }
}

}  // namespace
}  // namespace orv
