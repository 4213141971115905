// Joins written as FROM lists with their conditions in WHERE, end to end
// through a local session: a chain of equalities on keys seeks each table
// instead of walking the product of the tables, the plan shows each table
// sought before it joins, and seeded joins of several tables answer what
// SQLite answers on the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "tests/e2e/orve2erunner.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {
namespace {

class CommaJoin : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Runner = std::make_unique<TE2ERunner>(Folder().string());
  }
  void TearDown() override {
    Runner.reset();
    TempFolderTest::TearDown();
  }
  std::string Run(const std::string& Sql) {
    const std::string Output = Runner->RunStatement(Sql);
    EXPECT_EQ(Output.find("error"), std::string::npos) << Output;
    return Output;
  }
  // Both engines get the statement.
  void RunBoth(const std::string& Sql) {
    Run(Sql);
    Oracle.Exec(Sql);
  }
  // The rows of a result as "a|b" lines, the header and the echo left out.
  static std::vector<std::string> RowsOf(const std::string& Output) {
    std::vector<std::string> Rows;
    std::istringstream Lines(Output);
    std::string Line;
    int Number = 0;
    while (std::getline(Lines, Line)) {
      if (++Number <= 2 || Line.empty()) continue;
      Rows.push_back(Line);
    }
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }
  std::vector<std::string> TheirRows(const std::string& Sql) {
    std::vector<std::string> Rows;
    for (const auto& Row : Oracle.Query(Sql)) {
      std::string Line;
      for (size_t Column = 0; Column < Row.size(); ++Column) Line += (Column > 0 ? "|" : "") + Row[Column];
      Rows.push_back(Line);
    }
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }

  // Each prepared statement run once, against what SQLite answers to its
  // text (Queries[i] for Statements[i]) now.
  void ExpectRunsAgree(const std::vector<TORVStatementManager*>& Statements, const std::string* Queries,
                       const std::string& Context) {
    for (size_t Index = 0; Index < Statements.size(); ++Index) {
      std::unique_ptr<TORVCursor> Cursor(Statements[Index]->Execute());
      ASSERT_NE(Cursor, nullptr) << Queries[Index];
      EXPECT_EQ(RowsOf("> \n" + ResultText(*Cursor)), TheirRows(Queries[Index])) << Context << ": " << Queries[Index];
    }
  }

  // The Count queries prepared once and run Rounds times, each run against
  // what SQLite answers then. After each round Change makes session 2's
  // changes through Both, which hands a statement to both engines.
  using TBoth = std::function<void(const std::string&)>;
  void ExpectPreparedRunsAgree(const std::string* Queries, size_t Count, int Rounds, const std::string& Context,
                               const std::function<void(const TBoth& Both)>& Change) {
    std::vector<TORVStatementManager*> Statements;
    for (size_t Index = 0; Index < Count; ++Index)
      Statements.push_back(Runner->Database().PrepareStatement(Utf8ToString(Queries[Index])));
    for (int Round = 0; Round < Rounds; ++Round) {
      ExpectRunsAgree(Statements, Queries, Context + ", round " + std::to_string(Round));
      std::string Changes = "--! session 2\n";
      Change([&](const std::string& Sql) {
        Changes += Sql + ";\n";
        Oracle.Exec(Sql);
      });
      const std::string Output = Runner->RunScript(Changes + "--! session 1\n");
      ASSERT_EQ(Output.find("error"), std::string::npos) << Output;
    }
    for (TORVStatementManager* Statement : Statements) Runner->Database().FreeStatementManager(Statement);
  }

  std::unique_ptr<TE2ERunner> Runner;
  TORVSQLiteOracle Oracle;
};

// Seven tables of ten rows: the product has ten million combinations, the
// answer ten rows. The bound guards against forming the product, not a
// speed figure (bench_query gives that).
TEST_F(CommaJoin, SevenTablesOnKeysSeekEachTableInsteadOfFormingTheProduct) {
  constexpr int Tables = 7;
  for (int T = 1; T <= Tables; ++T) {
    const std::string Name = "t" + std::to_string(T);
    Run("CREATE TABLE " + Name + " (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)");
    for (int Id = 1; Id <= 10; ++Id)
      Run("INSERT INTO " + Name + " VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * T) + ")");
  }
  std::string Sql = "SELECT t1.id, t7.v FROM t1";
  std::string Where;
  for (int T = 2; T <= Tables; ++T) {
    Sql += ", t" + std::to_string(T);
    Where += std::string(T > 2 ? " AND " : "") + "t" + std::to_string(T - 1) + ".id = t" + std::to_string(T) + ".id";
  }
  Sql += " WHERE " + Where;

  TORVStatementManager* Statement = Runner->Database().PrepareStatement(Utf8ToString(Sql));
  Statement->SetWantExecutionPlan(true);
  const auto Start = std::chrono::steady_clock::now();
  std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
  const auto Elapsed = std::chrono::steady_clock::now() - Start;
  const std::string Plan = StringToUtf8(Statement->GetExecutionPlan());
  Cursor.reset();
  Runner->Database().FreeStatementManager(Statement);
  EXPECT_LT(Elapsed, std::chrono::seconds(1));
  for (int T = 2; T <= Tables; ++T) {
    const std::string Line =
        "The following join condition was applied to the t" + std::to_string(T) + " table:";
    const size_t At = Plan.find(Line);
    ASSERT_NE(At, std::string::npos) << Plan;
    EXPECT_NE(Plan.find("Index scan (t" + std::to_string(T) + ".", At), std::string::npos) << Plan;
  }

  std::vector<std::string> Expected;
  for (int Id = 1; Id <= 10; ++Id) Expected.push_back(std::to_string(Id) + "|" + std::to_string(Id * Tables));
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(RowsOf(Run(Sql)), Expected);
}

// Tables a, b, c, d (id key, x indexed, y, s) with NULLs and repeated
// values; FROM lists of two to four tables, now and then with an outer or
// inner join inside, under WHERE conditions that mix equalities between
// tables (indexed or not, of one type or of two), conditions on one table
// and ORs.
TEST_F(CommaJoin, JoinsOfSeveralTablesAgreeWithSQLite) {
  const uint32_t Seed = TestSeed(11);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Names[] = {"a", "b", "c", "d"};
  const char* const Texts[] = {"'p'", "'q'", "'r'", "NULL"};
  for (const char* Name : Names) {
    const std::string Table = Name;
    RunBoth("CREATE TABLE " + Table + " (id INTEGER NOT NULL PRIMARY KEY, x INTEGER, y INTEGER, s VARCHAR(5))");
    Run("CREATE INDEX " + Table + "x ON " + Table + " (x)");
    const int Rows = 4 + Pick(9);
    for (int Id = 1; Id <= Rows; ++Id) {
      const std::string X = Pick(6) == 0 ? "NULL" : std::to_string(Pick(6));
      const std::string Y = Pick(6) == 0 ? "NULL" : std::to_string(Pick(8));
      RunBoth("INSERT INTO " + Table + " VALUES (" + std::to_string(Id) + ", " + X + ", " + Y + ", " +
              Texts[Pick(4)] + ")");
    }
  }
  const char* const Columns[] = {"id", "x", "y"};
  for (int Query = 0; Query < 60; ++Query) {
    const int Count = 2 + Pick(3);
    std::vector<std::string> Used(Names, Names + Count);
    std::shuffle(Used.begin(), Used.end(), Random);
    auto Column = [&](const std::string& Table) { return Table + "." + Columns[Pick(3)]; };
    std::string From = Used[0];
    size_t Next = 1;
    if (Count >= 3 && Pick(3) == 0) {
      const char* Kind = Pick(2) == 0 ? " LEFT OUTER JOIN " : " INNER JOIN ";
      From += Kind + Used[1] + " ON " + Column(Used[0]) + " = " + Column(Used[1]);
      Next = 2;
    }
    for (; Next < Used.size(); ++Next) From += ", " + Used[Next];
    std::vector<std::string> Conditions;
    for (size_t T = 1; T < Used.size(); ++T) {
      const std::string Earlier = Used[static_cast<size_t>(Pick(static_cast<int>(T)))];
      switch (Pick(6)) {
        case 0: Conditions.push_back(Used[T] + ".s = " + Earlier + ".s"); break;
        case 1: Conditions.push_back("(" + Column(Used[T]) + " = " + Column(Earlier) + " OR " + Used[T] + ".y > 5)"); break;
        default: Conditions.push_back(Column(Earlier) + " = " + Column(Used[T])); break;
      }
    }
    if (Pick(2) == 0) Conditions.push_back(Column(Used[0]) + " < " + std::to_string(Pick(8)));
    if (Pick(3) == 0) Conditions.push_back(Column(Used.back()) + " + " + Column(Used[0]) + " > 3");
    std::shuffle(Conditions.begin(), Conditions.end(), Random);
    std::string Select;
    for (const std::string& Table : Used) Select += (Select.empty() ? "" : ", ") + Table + ".id";
    std::string Sql = "SELECT " + Select + " FROM " + From + " WHERE ";
    for (size_t I = 0; I < Conditions.size(); ++I) Sql += (I > 0 ? " AND " : "") + Conditions[I];
    EXPECT_EQ(RowsOf(Run(Sql)), TheirRows(Sql)) << "seed " << Seed << ": " << Sql;
  }
}

// A join whose condition is one equality with a unique key of the joined
// table seeks that table's one row for each outer row. Outer rows with a
// NULL, a missing or a repeated key; keys deleted or changed after the
// index took them; text keys blind to case on both sides; conditions on
// the joined table alone; outer joins and a chain of such joins.
TEST_F(CommaJoin, JoinsOnUniqueKeysAgreeWithSQLite) {
  const uint32_t Seed = TestSeed(12);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Texts[] = {"'ab'", "'AB'", "'Cd'", "'cD'", "'ef'", "NULL"};
  auto Key = [&] { return Pick(5) == 0 ? std::string("NULL") : std::to_string(Pick(12)); };
  Run("CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, s VARCHAR(5) COLLATE \"ENU_CI\")");
  Oracle.Exec("CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, s TEXT COLLATE NOCASE)");
  for (int Id = 1; Id <= 30; ++Id)
    RunBoth("INSERT INTO o VALUES (" + std::to_string(Id) + ", " + Key() + ", " + Texts[Pick(6)] + ")");
  for (const std::string Table : {"u", "v"}) {
    Run("CREATE TABLE " + Table +
        " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER UNIQUE, s VARCHAR(5) COLLATE \"ENU_CI\" UNIQUE, w INTEGER)");
    Oracle.Exec("CREATE TABLE " + Table +
                " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER UNIQUE, s TEXT COLLATE NOCASE UNIQUE, w INTEGER)");
    std::vector<int> Keys(12);
    for (int K = 0; K < 12; ++K) Keys[static_cast<size_t>(K)] = K;
    std::shuffle(Keys.begin(), Keys.end(), Random);
    const char* const Unique[] = {"'ab'", "'cd'", "NULL", "NULL"};
    for (int Id = 1; Id <= 8; ++Id) {
      const std::string K = Pick(6) == 0 ? "NULL" : std::to_string(Keys[static_cast<size_t>(Id)]);
      const std::string S = Id <= 4 ? Unique[Id - 1] : "NULL";
      RunBoth("INSERT INTO " + Table + " VALUES (" + std::to_string(Id) + ", " + K + ", " + S + ", " +
              std::to_string(Pick(10)) + ")");
    }
    RunBoth("DELETE FROM " + Table + " WHERE id = " + std::to_string(1 + Pick(8)));
    RunBoth("UPDATE " + Table + " SET k = " + std::to_string(Keys[0]) + " WHERE id = " + std::to_string(1 + Pick(8)));
  }
  const std::string Queries[] = {
      "SELECT o.id, u.id FROM o, u WHERE o.k = u.k",
      "SELECT o.id, u.id FROM o INNER JOIN u ON u.k = o.k",
      "SELECT o.id, u.id, u.w FROM o INNER JOIN u ON u.id = o.k WHERE u.w > 4",
      "SELECT o.id, u.id FROM o LEFT OUTER JOIN u ON u.k = o.k",
      "SELECT o.id, u.id FROM o LEFT OUTER JOIN u ON u.k = o.k WHERE o.id < 20",
      "SELECT o.id, u.id FROM o INNER JOIN u ON u.s = o.s",
      "SELECT o.id, u.id FROM o LEFT OUTER JOIN u ON u.s = o.s",
      "SELECT o.id, u.id, v.id FROM o INNER JOIN u ON u.k = o.k INNER JOIN v ON v.k = u.w",
      "SELECT o.id, u.id, v.id FROM o LEFT OUTER JOIN u ON u.k = o.k LEFT OUTER JOIN v ON v.id = u.w",
      "SELECT o.id, u.id, v.id FROM o, u, v WHERE o.k = u.k AND u.w = v.k AND v.w > 2",
      "SELECT u.id, o.id FROM u, o WHERE o.k = u.k AND u.w < 7",
      // The sought table's own conditions on the index it is sought by,
      // whose key buffer the seeks fill too.
      "SELECT o.id, u.id FROM o INNER JOIN u ON u.k = o.k WHERE u.k BETWEEN 2 AND 9",
      "SELECT o.id, u.id, v.id FROM o, u, v WHERE o.k = u.k AND u.k = v.k AND v.k > 3 AND u.k <> 5",
  };
  for (const std::string& Sql : Queries) EXPECT_EQ(RowsOf(Run(Sql)), TheirRows(Sql)) << "seed " << Seed << ": " << Sql;
}

// Prepared joins run again and again while another session changes their
// tables between the runs: each run answers what SQLite answers then. The
// joined table is sought by the outer table's column (a bound reference,
// which the seek reads without evaluating anything), by an expression or a
// function of it, or by a constant; by text blind to case; and in chains.
TEST_F(CommaJoin, PreparedJoinsRunAgainAfterAnotherSessionsChangesAgreeWithSQLite) {
  const uint32_t Seed = TestSeed(13);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Texts[] = {"'ab'", "'AB'", "'cd'", "'Ef'", "NULL"};
  auto Key = [&] { return Pick(6) == 0 ? std::string("NULL") : std::to_string(Pick(12)); };
  Run("CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, s VARCHAR(5) COLLATE \"ENU_CI\")");
  Oracle.Exec("CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, s TEXT COLLATE NOCASE)");
  Run("CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, s VARCHAR(5) COLLATE \"ENU_CI\" UNIQUE, w INTEGER)");
  Oracle.Exec("CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, s TEXT COLLATE NOCASE UNIQUE, w INTEGER)");
  int NextId = 1;
  auto InsertOuter = [&] {
    RunBoth("INSERT INTO o VALUES (" + std::to_string(NextId++) + ", " + Key() + ", " + Texts[Pick(5)] + ")");
  };
  for (int Row = 0; Row < 10; ++Row) InsertOuter();
  // u's texts stay unique: 'ab' and 'cd' once each.
  for (int Id = 0; Id < 10; ++Id) {
    const std::string S = Id < 2 ? std::string(Id == 0 ? "'ab'" : "'cd'") : "NULL";
    RunBoth("INSERT INTO u VALUES (" + std::to_string(Id) + ", " + S + ", " + std::to_string(Pick(12)) + ")");
  }
  std::vector<bool> InU(12, false);
  for (int Id = 0; Id < 10; ++Id) InU[static_cast<size_t>(Id)] = true;
  const std::string Queries[] = {
      "SELECT o.id, u.id FROM o INNER JOIN u ON u.id = o.k",
      "SELECT o.id, u.id FROM o, u WHERE o.k = u.id",
      "SELECT o.id, u.id FROM o, u WHERE u.id = o.k AND u.w > 3",
      "SELECT o.id, u.id, v.id FROM o, u, u v WHERE o.k = u.id AND u.w = v.id",
      "SELECT o.id, u.id, v.id FROM o LEFT OUTER JOIN u ON u.id = o.k LEFT OUTER JOIN u v ON v.id = u.w",
      "SELECT o.id, u.id FROM o INNER JOIN u ON u.id = o.k + 1",
      "SELECT o.id, u.id FROM o LEFT OUTER JOIN u ON u.id = ABS(o.k - 5)",
      "SELECT o.id, u.id FROM o INNER JOIN u ON u.id = 3",
      "SELECT o.id, u.id FROM o LEFT OUTER JOIN u ON u.s = o.s",
  };
  // Session 2 moves, deletes and adds rows of both tables between runs.
  ExpectPreparedRunsAgree(Queries, std::size(Queries), 5, "seed " + std::to_string(Seed), [&](const TBoth& Both) {
    // Of ids 2 to 11, one present goes and one absent comes.
    std::vector<int> Present;
    std::vector<int> Absent;
    for (int Id = 2; Id < 12; ++Id) (InU[static_cast<size_t>(Id)] ? Present : Absent).push_back(Id);
    const int Gone = Present[static_cast<size_t>(Pick(static_cast<int>(Present.size())))];
    const int Back = Absent[static_cast<size_t>(Pick(static_cast<int>(Absent.size())))];
    InU[static_cast<size_t>(Gone)] = false;
    InU[static_cast<size_t>(Back)] = true;
    Both("UPDATE u SET w = " + std::to_string(Pick(12)) + " WHERE id = " + std::to_string(Pick(10)));
    Both("DELETE FROM u WHERE id = " + std::to_string(Gone));
    Both("INSERT INTO u VALUES (" + std::to_string(Back) + ", NULL, " + std::to_string(Pick(12)) + ")");
    Both("UPDATE o SET k = " + Key() + " WHERE id = " + std::to_string(1 + Pick(NextId - 1)));
    Both("DELETE FROM o WHERE id = " + std::to_string(1 + Pick(NextId - 1)));
    Both("INSERT INTO o VALUES (" + std::to_string(NextId++) + ", " + Key() + ", " + Texts[Pick(5)] + ")");
  });
}

// One table under several names in one query, each name sought by another
// of its unique indexes (a number key, a text key blind to case, the
// primary key) or by the same one as another name, next to a name that is
// walked or held by a condition of its own: the seeks of one table's index
// files switch between its indexes from row to row. Prepared statements
// run again after another session changed keys, deleted rows and added
// them.
TEST_F(CommaJoin, OneTableSoughtUnderSeveralNamesByEachUniqueIndexAgreesWithSQLite) {
  const uint32_t Seed = TestSeed(41);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  const char* const Texts[] = {"'ab'", "'AB'", "'cd'", "'Ef'", "'gh'", "NULL"};
  // u's texts, each held by one row at most (blind to case).
  const char* const UniqueTexts[] = {"'ab'", "'cd'", "'ef'", "'gh'"};
  auto Number = [&] { return Pick(6) == 0 ? std::string("NULL") : std::to_string(Pick(12)); };
  Run("CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, s VARCHAR(5) COLLATE \"ENU_CI\")");
  Oracle.Exec("CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, s TEXT COLLATE NOCASE)");
  Run("CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, k INTEGER UNIQUE, s VARCHAR(5) COLLATE \"ENU_CI\" UNIQUE, "
      "w INTEGER)");
  Oracle.Exec("CREATE TABLE u (id INTEGER NOT NULL PRIMARY KEY, k INTEGER UNIQUE, s TEXT COLLATE NOCASE UNIQUE, "
              "w INTEGER)");
  int NextOuter = 1;
  auto InsertOuter = [&] {
    RunBoth("INSERT INTO o VALUES (" + std::to_string(NextOuter++) + ", " + Number() + ", " + Texts[Pick(6)] + ")");
  };
  for (int Row = 0; Row < 14; ++Row) InsertOuter();
  // The model of u: which ids are present, and which row holds each key
  // and each text (0 for none), so that every change keeps both unique.
  std::vector<int> KeyHolder(12, 0);
  std::vector<int> TextHolder(std::size(UniqueTexts), 0);
  std::vector<bool> Present(12, false);
  auto FreeKey = [&](int Id) {
    std::vector<int> Free;
    for (int K = 0; K < 12; ++K)
      if (KeyHolder[static_cast<size_t>(K)] == 0) Free.push_back(K);
    if (Free.empty() || Pick(5) == 0) return std::string("NULL");
    const int K = Free[static_cast<size_t>(Pick(static_cast<int>(Free.size())))];
    KeyHolder[static_cast<size_t>(K)] = Id;
    return std::to_string(K);
  };
  auto FreeText = [&](int Id) {
    std::vector<size_t> Free;
    for (size_t T = 0; T < TextHolder.size(); ++T)
      if (TextHolder[T] == 0) Free.push_back(T);
    if (Free.empty() || Pick(4) == 0) return std::string("NULL");
    const size_t T = Free[static_cast<size_t>(Pick(static_cast<int>(Free.size())))];
    TextHolder[T] = Id;
    return std::string(UniqueTexts[T]);
  };
  auto Forget = [&](int Id) {
    for (int& Holder : KeyHolder)
      if (Holder == Id) Holder = 0;
    for (int& Holder : TextHolder)
      if (Holder == Id) Holder = 0;
  };
  auto InsertInner = [&](int Id) {
    const std::string K = FreeKey(Id);
    const std::string S = FreeText(Id);
    RunBoth("INSERT INTO u VALUES (" + std::to_string(Id) + ", " + K + ", " + S + ", " + Number() + ")");
    Present[static_cast<size_t>(Id)] = true;
  };
  for (int Id = 1; Id <= 9; ++Id) InsertInner(Id);
  const std::string Queries[] = {
      "SELECT o.id, a.id, b.id FROM o, u a, u b WHERE o.k = a.k AND o.s = b.s",
      "SELECT o.id, a.id, b.id, c.id FROM o, u a, u b, u c WHERE o.k = a.k AND a.w = b.id AND o.s = c.s",
      "SELECT o.id, a.id, b.id FROM o INNER JOIN u a ON a.s = o.s INNER JOIN u b ON b.k = a.w",
      "SELECT o.id, a.id, b.id FROM o, u a, u b WHERE o.k = a.k AND a.k = b.k",
      "SELECT a.id, b.id, c.id FROM u a, u b, u c WHERE a.w = b.k AND b.w = c.id AND c.w > 3",
      "SELECT o.id, a.w, b.w FROM o LEFT OUTER JOIN u a ON a.s = o.s LEFT OUTER JOIN u b ON b.k = a.w",
      "SELECT o.id, a.id, b.id FROM o, u a, u b WHERE o.k = a.k AND o.s = b.s AND b.w < 6",
  };
  ExpectPreparedRunsAgree(Queries, std::size(Queries), 4, "seed " + std::to_string(Seed), [&](const TBoth& Both) {
    std::vector<int> Ids;
    std::vector<int> Absent;
    for (int Id = 1; Id < 12; ++Id) (Present[static_cast<size_t>(Id)] ? Ids : Absent).push_back(Id);
    // A row's keys move to free ones, one row goes and another comes.
    const int Moved = Ids[static_cast<size_t>(Pick(static_cast<int>(Ids.size())))];
    Forget(Moved);
    const std::string K = FreeKey(Moved);
    const std::string S = FreeText(Moved);
    Both("UPDATE u SET k = " + K + ", s = " + S + ", w = " + Number() + " WHERE id = " + std::to_string(Moved));
    const int Gone = Ids[static_cast<size_t>(Pick(static_cast<int>(Ids.size())))];
    Both("DELETE FROM u WHERE id = " + std::to_string(Gone));
    Forget(Gone);
    Present[static_cast<size_t>(Gone)] = false;
    if (!Absent.empty()) {
      const int Back = Absent[static_cast<size_t>(Pick(static_cast<int>(Absent.size())))];
      const std::string BackKey = FreeKey(Back);
      const std::string BackText = FreeText(Back);
      Both("INSERT INTO u VALUES (" + std::to_string(Back) + ", " + BackKey + ", " + BackText + ", " + Number() +
           ")");
      Present[static_cast<size_t>(Back)] = true;
    }
    Both("UPDATE o SET k = " + Number() + ", s = " + Texts[Pick(6)] + " WHERE id = " +
         std::to_string(1 + Pick(NextOuter - 1)));
    Both("INSERT INTO o VALUES (" + std::to_string(NextOuter++) + ", " + Number() + ", " + Texts[Pick(6)] + ")");
  });
}

// Joins that seek by number keys of each width, across trees of more than
// one level: negative keys, BIGINT keys beyond 32 bits, a SMALLINT key, a
// descending index, NULL and missing keys, each answering what SQLite
// answers.
TEST_F(CommaJoin, JoinsSeekingNumberKeysOfEachWidthAgreeWithSQLite) {
  const uint32_t Seed = TestSeed(29);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Low, int High) {
    return Low + static_cast<int>(Random() % static_cast<uint32_t>(High - Low + 1));
  };
  auto OrNull = [&](const std::string& Value) { return Pick(0, 9) == 0 ? std::string("NULL") : Value; };
  const int64_t Step = 3000000007;
  RunBoth("CREATE TABLE o (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, b BIGINT, s SMALLINT)");
  RunBoth("CREATE TABLE ub (id BIGINT NOT NULL PRIMARY KEY, w INTEGER)");
  RunBoth("CREATE TABLE us (id SMALLINT NOT NULL PRIMARY KEY, w INTEGER)");
  RunBoth("CREATE TABLE ud (id INTEGER NOT NULL, w INTEGER)");
  RunBoth("CREATE INDEX ud_id ON ud (id DESC)");
  std::string Script;
  auto Both = [&](const std::string& Sql) {
    Script += Sql + ";\n";
    Oracle.Exec(Sql);
  };
  for (int Id = -300; Id <= 300; ++Id)
    Both("INSERT INTO ub VALUES (" + std::to_string(Id * Step) + ", " + std::to_string(Id) + ")");
  for (int Id = -700; Id <= 700; Id += 2)
    Both("INSERT INTO us VALUES (" + std::to_string(Id) + ", " + std::to_string(Id + 1) + ")");
  for (int Id = -900; Id <= 900; Id += 3)
    Both("INSERT INTO ud VALUES (" + std::to_string(Id) + ", " + std::to_string(Id * 2) + ")");
  for (int Id = 1; Id <= 800; ++Id)
    Both("INSERT INTO o VALUES (" + std::to_string(Id) + ", " + OrNull(std::to_string(Pick(-950, 950))) + ", " +
         OrNull(std::to_string(Pick(-350, 350) * Step)) + ", " + OrNull(std::to_string(Pick(-720, 720))) + ")");
  const std::string Output = Runner->RunScript(Script);
  ASSERT_EQ(Output.find("error"), std::string::npos) << Output.substr(0, 2000);
  const std::string Queries[] = {
      "SELECT o.id, ub.w FROM o INNER JOIN ub ON ub.id = o.b WHERE o.id BETWEEN 100 AND 500",
      "SELECT o.id, ub.w FROM o, ub WHERE o.b = ub.id AND ub.w < 0",
      "SELECT o.id, us.w FROM o LEFT OUTER JOIN us ON us.id = o.s",
      "SELECT o.id, ud.w FROM o LEFT OUTER JOIN ud ON ud.id = o.k WHERE o.id BETWEEN 50 AND 650",
      "SELECT o.id, ud.w FROM o INNER JOIN ud ON ud.id = o.k WHERE o.k BETWEEN -300 AND 200",
      "SELECT ud.id, ud.w FROM ud WHERE ud.id BETWEEN -100 AND 101",
      "SELECT ub.w FROM ub WHERE ub.id BETWEEN " + std::to_string(-5 * Step) + " AND " + std::to_string(40 * Step),
      "SELECT us.w FROM us WHERE us.id BETWEEN -33 AND 301",
  };
  for (const std::string& Sql : Queries)
    EXPECT_EQ(RowsOf(Run(Sql)), TheirRows(Sql)) << "seed " << Seed << ": " << Sql;
}

// FROM lists whose WHERE is nothing but equalities between the tables'
// columns, so that each equality may become the filter that seeks its
// table: unique keys with NULLs and repeats in the outer columns, indexes
// that are not unique, columns without an index, number columns of each
// width (alone and against another width), text keys blind to case,
// tables that an outer join may leave empty, and results counted,
// grouped and made distinct. Each answers what SQLite answers, also when
// prepared and run again after another session changed the tables.
TEST_F(CommaJoin, FromListsJoinedOnlyByEqualitiesAgreeWithSQLite) {
  const uint32_t Seed = TestSeed(31);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  auto OrNull = [&](const std::string& Value) { return Pick(5) == 0 ? std::string("NULL") : Value; };
  const char* const Texts[] = {"'ab'", "'AB'", "'cd'", "'Cd'", "'ef'"};
  const std::string Names[] = {"a", "b", "c", "d", "e"};
  std::string Script;
  auto Both = [&](const std::string& Sql) {
    Script += Sql + ";\n";
    Oracle.Exec(Sql);
  };
  for (const std::string& Table : Names) {
    Run("CREATE TABLE " + Table +
        " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER UNIQUE, x INTEGER, y INTEGER, s SMALLINT, b BIGINT,"
        " t VARCHAR(5) COLLATE \"ENU_CI\")");
    Oracle.Exec("CREATE TABLE " + Table +
                " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER UNIQUE, x INTEGER, y INTEGER, s SMALLINT, b BIGINT,"
                " t TEXT COLLATE NOCASE)");
    Run("CREATE INDEX " + Table + "x ON " + Table + " (x)");
    Run("CREATE INDEX " + Table + "s ON " + Table + " (s)");
    // k takes each of 0 to 11 at most once; NULL any number of times.
    std::vector<int> Keys(12);
    for (int K = 0; K < 12; ++K) Keys[static_cast<size_t>(K)] = K;
    std::shuffle(Keys.begin(), Keys.end(), Random);
    const int Rows = 5 + Pick(7);
    for (int Id = 1; Id <= Rows; ++Id)
      Both("INSERT INTO " + Table + " VALUES (" + std::to_string(Id) + ", " +
           OrNull(std::to_string(Keys[static_cast<size_t>(Id)])) + ", " + OrNull(std::to_string(Pick(6))) + ", " +
           OrNull(std::to_string(Pick(12))) + ", " + OrNull(std::to_string(Pick(8))) + ", " +
           OrNull(std::to_string(3000000000LL + Pick(6))) + ", " + OrNull(Texts[Pick(5)]) + ")");
  }
  const std::string Output = Runner->RunScript(Script);
  ASSERT_EQ(Output.find("error"), std::string::npos) << Output.substr(0, 2000);
  // Pairs of one type, and now and then of two.
  const std::vector<std::pair<std::string, std::string>> Pairs = {
      {"id", "k"}, {"k", "id"}, {"k", "k"}, {"id", "x"}, {"x", "y"}, {"y", "id"}, {"id", "id"},
      {"s", "s"},  {"b", "b"},  {"t", "t"}, {"s", "x"},  {"k", "s"}, {"b", "id"}};
  std::vector<std::string> Queries;
  for (int Query = 0; Query < 50; ++Query) {
    const int Count = 2 + Pick(4);
    std::vector<std::string> Used(Names, Names + 5);
    std::shuffle(Used.begin(), Used.end(), Random);
    Used.resize(static_cast<size_t>(Count));
    std::vector<std::string> Conditions;
    for (size_t T = 1; T < Used.size(); ++T) {
      const std::string Earlier = Used[static_cast<size_t>(Pick(static_cast<int>(T)))];
      const auto& Pair = Pairs[static_cast<size_t>(Pick(static_cast<int>(Pairs.size())))];
      Conditions.push_back(Pick(2) == 0 ? Earlier + "." + Pair.first + " = " + Used[T] + "." + Pair.second
                                        : Used[T] + "." + Pair.second + " = " + Earlier + "." + Pair.first);
    }
    std::string Where;
    for (size_t I = 0; I < Conditions.size(); ++I) Where += (I > 0 ? " AND " : "") + Conditions[I];
    std::string Select;
    for (const std::string& Table : Used) Select += (Select.empty() ? "" : ", ") + Table + ".id";
    std::string From;
    for (const std::string& Table : Used) From += (From.empty() ? "" : ", ") + Table;
    switch (Pick(5)) {
      case 0: Queries.push_back("SELECT COUNT(*), SUM(" + Used[0] + ".y) FROM " + From + " WHERE " + Where); break;
      case 1: Queries.push_back("SELECT DISTINCT " + Used.back() + ".x FROM " + From + " WHERE " + Where); break;
      case 2:
        Queries.push_back("SELECT " + Used[0] + ".x, COUNT(*) FROM " + From + " WHERE " + Where + " GROUP BY " +
                          Used[0] + ".x");
        break;
      case 3:
        // The outer join's table may stand empty: its equality with a
        // later table must not pass then.
        Queries.push_back("SELECT " + Select + ", z.id FROM " + Used[0] + " LEFT OUTER JOIN " + Names[Pick(5)] +
                          " z ON z.k = " + Used[0] + ".x" + (From.size() > Used[0].size() ? From.substr(Used[0].size()) : "") +
                          " WHERE " + Where + " AND z.y = " + Used.back() + ".y");
        break;
      default: Queries.push_back("SELECT " + Select + " FROM " + From + " WHERE " + Where); break;
    }
  }
  for (const std::string& Sql : Queries) EXPECT_EQ(RowsOf(Run(Sql)), TheirRows(Sql)) << "seed " << Seed << ": " << Sql;

  // Prepared once, run after each round of another session's changes.
  std::vector<TORVStatementManager*> Statements;
  for (size_t Index = 0; Index < 12; ++Index)
    Statements.push_back(Runner->Database().PrepareStatement(Utf8ToString(Queries[Index])));
  int NextId = 100;
  for (int Round = 0; Round < 4; ++Round) {
    ExpectRunsAgree(Statements, Queries.data(), "seed " + std::to_string(Seed) + ", round " + std::to_string(Round));
    std::string Changes = "--! session 2\n";
    auto Change = [&](const std::string& Sql) {
      Changes += Sql + ";\n";
      Oracle.Exec(Sql);
    };
    for (const std::string& Table : Names) {
      Change("UPDATE " + Table + " SET x = " + OrNull(std::to_string(Pick(6))) + ", y = " +
             OrNull(std::to_string(Pick(12))) + " WHERE id = " + std::to_string(1 + Pick(6)));
      Change("UPDATE " + Table + " SET k = NULL WHERE id = " + std::to_string(1 + Pick(6)));
      Change("DELETE FROM " + Table + " WHERE id = " + std::to_string(1 + Pick(8)));
      Change("INSERT INTO " + Table + " VALUES (" + std::to_string(NextId++) + ", NULL, " +
             OrNull(std::to_string(Pick(6))) + ", " + OrNull(std::to_string(Pick(12))) + ", " +
             OrNull(std::to_string(Pick(8))) + ", 3000000001, " + Texts[Pick(5)] + ")");
    }
    const std::string Changed = Runner->RunScript(Changes + "--! session 1\n");
    ASSERT_EQ(Changed.find("error"), std::string::npos) << Changed;
  }
  for (TORVStatementManager* Statement : Statements) Runner->Database().FreeStatementManager(Statement);
}


// An equality seeks its table only by a table walked before it on its
// path: a table listed later, a sibling reached from the same table, or
// one an outer join may leave without a row holds no row to seek by yet.
// Each WHERE pairs a table with one of those first, and answers what
// SQLite answers.
TEST_F(CommaJoin, EqualitiesWithTablesNotYetWalkedAgreeWithSQLite) {
  for (const std::string Table : {"a", "b", "c"}) {
    RunBoth("CREATE TABLE " + Table + " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER)");
    for (int Id = 1; Id <= 6; ++Id)
      RunBoth("INSERT INTO " + Table + " VALUES (" + std::to_string(Id) + ", " +
              std::to_string((Id * (Table[0] - 'a' + 2)) % 7) + ")");
  }
  const std::string Queries[] = {
      "SELECT a.id, b.id, c.id FROM a, b, c WHERE b.id = c.k AND a.id = c.id",
      "SELECT a.id, b.id, c.id FROM a, b, c WHERE a.id = c.k AND c.id = b.k",
      "SELECT a.id, b.id, c.id FROM a, b, c WHERE b.k = c.id AND c.k = a.id AND b.id = a.k",
      "SELECT a.id, b.id, c.id FROM a LEFT OUTER JOIN b ON b.k = a.id, c WHERE c.id = b.id",
      "SELECT a.id, b.id, c.id FROM a INNER JOIN b ON b.k = a.k, c WHERE b.id = c.k",
  };
  for (const std::string& Sql : Queries) EXPECT_EQ(RowsOf(Run(Sql)), TheirRows(Sql)) << Sql;
}


// A chain of five small tables, each sought by the key the table before it
// holds, with every sought table's own columns selected: the values read
// for a sought row are that row's as it stands at each run. Keys that are
// NULL, missing or shared by several outer rows; prepared statements run
// again after another session changed keys and values, deleted rows and
// added them; FROM lists, inner and outer joins and a condition on a
// sought table's column.
TEST_F(CommaJoin, ChainsOfSoughtTablesReadEachRowAsItStandsAgreeWithSQLite) {
  const uint32_t Seed = TestSeed(37);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  // Ids 1 to 8 exist at first; keys reach 10, so some are missing.
  auto Key = [&] { return Pick(6) == 0 ? std::string("NULL") : std::to_string(1 + Pick(10)); };
  auto Value = [&] { return Pick(8) == 0 ? std::string("NULL") : std::to_string(Pick(20)); };
  constexpr int Tables = 5;
  auto Name = [](int T) { return "s" + std::to_string(T); };
  std::vector<std::vector<bool>> Present(Tables + 1, std::vector<bool>(11, false));
  for (int T = 1; T <= Tables; ++T) {
    RunBoth("CREATE TABLE " + Name(T) + " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, v INTEGER)");
    for (int Id = 1; Id <= 8; ++Id) {
      RunBoth("INSERT INTO " + Name(T) + " VALUES (" + std::to_string(Id) + ", " + Key() + ", " + Value() + ")");
      Present[static_cast<size_t>(T)][static_cast<size_t>(Id)] = true;
    }
  }
  std::string Chain = "SELECT s1.id, s1.v, s2.v, s3.v, s4.v, s5.v FROM s1, s2, s3, s4, s5 WHERE ";
  std::string Inner = "SELECT s1.id, s2.k, s3.v, s4.id, s5.v FROM s1";
  std::string Outer = "SELECT s1.id, s2.v, s3.k, s4.v, s5.id FROM s1";
  for (int T = 2; T <= Tables; ++T) {
    const std::string Equality = Name(T - 1) + ".k = " + Name(T) + ".id";
    Chain += std::string(T > 2 ? " AND " : "") + Equality;
    Inner += " INNER JOIN " + Name(T) + " ON " + Equality;
    Outer += " LEFT OUTER JOIN " + Name(T) + " ON " + Equality;
  }
  const std::string Queries[] = {
      Chain,
      Inner,
      Outer,
      Chain + " AND s3.v > 6",
      "SELECT s1.id, s2.v, s3.v FROM s1, s2, s3 WHERE s1.k = s2.id AND s1.v = s3.id",
  };
  ExpectPreparedRunsAgree(Queries, std::size(Queries), 4, "seed " + std::to_string(Seed), [&](const TBoth& Both) {
    for (int T = 1; T <= Tables; ++T) {
      std::vector<bool>& Ids = Present[static_cast<size_t>(T)];
      const std::string Id = std::to_string(1 + Pick(10));
      Both("UPDATE " + Name(T) + " SET v = " + Value() + ", k = " + Key() + " WHERE id = " + Id);
      const int Gone = 1 + Pick(10);
      if (Ids[static_cast<size_t>(Gone)]) Both("DELETE FROM " + Name(T) + " WHERE id = " + std::to_string(Gone));
      Ids[static_cast<size_t>(Gone)] = false;
      const int Back = 1 + Pick(10);
      if (!Ids[static_cast<size_t>(Back)])
        Both("INSERT INTO " + Name(T) + " VALUES (" + std::to_string(Back) + ", " + Key() + ", " + Value() + ")");
      Ids[static_cast<size_t>(Back)] = true;
    }
  });
}


// Joins of three to seven small tables in which each table is joined to an
// earlier one either by its key, so that a seek picks its one row, or by a
// column whose index holds repeated values and NULLs, so that it is walked
// through several rows; sought and walked tables follow each other in any
// order, as FROM lists with the equalities in WHERE and as inner and left
// outer joins. Keys are missing, NULL or shared by several outer rows, and
// some tables are empty. Prepared statements run again after another
// session changed the tables.
TEST_F(CommaJoin, SoughtAndWalkedTablesMixedInJoinsOfThreeToSevenTablesAgreeWithSQLite) {
  const uint32_t Seed = TestSeed(43);
  std::mt19937 Random(Seed);
  auto Pick = [&](int Count) { return static_cast<int>(Random() % static_cast<uint32_t>(Count)); };
  auto Value = [&] { return Pick(5) == 0 ? std::string("NULL") : std::to_string(Pick(7)); };
  constexpr int Tables = 7;
  auto Name = [](int T) { return "m" + std::to_string(T); };
  std::vector<int> NextId(Tables + 1, 1);
  auto Insert = [&](int T) {
    return "INSERT INTO " + Name(T) + " VALUES (" + std::to_string(NextId[static_cast<size_t>(T)]++) + ", " +
           Value() + ", " + Value() + ")";
  };
  // One script for the engine, run at once.
  std::string Script;
  auto Both = [&](const std::string& Sql) {
    Script += Sql + ";\n";
    Oracle.Exec(Sql);
  };
  for (int T = 1; T <= Tables; ++T) {
    Both("CREATE TABLE " + Name(T) + " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, v INTEGER)");
    Script += "CREATE INDEX " + Name(T) + "k ON " + Name(T) + " (k);\n";
    // About one table in seven starts empty.
    const int Rows = T == 1 + Pick(Tables) ? 0 : 2 + Pick(6);
    for (int Row = 0; Row < Rows; ++Row) Both(Insert(T));
  }
  const std::string Output = Runner->RunScript(Script);
  ASSERT_EQ(Output.find("error"), std::string::npos) << Output;
  const char* const Columns[] = {"id", "k", "v"};
  std::vector<std::string> Queries;
  for (int Query = 0; Query < 12; ++Query) {
    const int Count = 3 + Pick(Tables - 2);
    std::vector<int> Used(Tables);
    for (int T = 0; T < Tables; ++T) Used[static_cast<size_t>(T)] = T + 1;
    std::shuffle(Used.begin(), Used.end(), Random);
    Used.resize(static_cast<size_t>(Count));
    const bool FromList = Pick(2) == 0;
    std::string Select = Name(Used[0]) + ".id";
    std::string From = Name(Used[0]);
    std::string Where;
    // After a left outer join every join is one too: an inner join on a
    // table an outer join may leave empty is nested under that table here.
    bool Outer = false;
    for (size_t At = 1; At < Used.size(); ++At) {
      const std::string Table = Name(Used[At]);
      const std::string Earlier = Name(Used[static_cast<size_t>(Pick(static_cast<int>(At)))]);
      // By the key (sought) or by the repeated column (walked).
      const std::string Equality =
          Table + (Pick(2) == 0 ? ".id" : ".k") + " = " + Earlier + "." + Columns[Pick(3)];
      Select += ", " + Table + (Pick(2) == 0 ? ".id" : ".v");
      if (FromList) {
        From += ", " + Table;
        Where += (Where.empty() ? " WHERE " : " AND ") + Equality;
      } else {
        Outer = Outer || Pick(3) == 0;
        From += (Outer ? " LEFT OUTER JOIN " : " INNER JOIN ") + Table + " ON " + Equality;
      }
    }
    Queries.push_back("SELECT " + Select + " FROM " + From + Where);
  }
  ExpectPreparedRunsAgree(Queries.data(), Queries.size(), 3, "seed " + std::to_string(Seed), [&](const TBoth& Change) {
    for (int T = 1; T <= Tables; ++T) {
      const std::string Id = std::to_string(1 + Pick(NextId[static_cast<size_t>(T)]));
      Change("UPDATE " + Name(T) + " SET k = " + Value() + ", v = " + Value() + " WHERE id = " + Id);
      const int Gone = 1 + Pick(NextId[static_cast<size_t>(T)]);
      if (Pick(2) == 0) Change("DELETE FROM " + Name(T) + " WHERE id = " + std::to_string(Gone));
      Change(Insert(T));
    }
  });
}

}  // namespace
}  // namespace orv::test
