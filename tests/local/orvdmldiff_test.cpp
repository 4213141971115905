// Generated INSERT, UPDATE and DELETE statements run by the engine, as SQL
// text a client prepares through its database and executes, and by SQLite
// on the same tables, compared by affected-row count and then by the
// tables' contents. One difference of counting is specified here: a NULL
// assigned over a NULL leaves the row value unmodified, so a row whose every
// SET pair does that is not written and not counted, where SQLite counts
// every row it matched; SQLite's side of the count is asked for around it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvstmtmgr.h"
#include "tests/local/orvdmltest.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::DataChangeTest;
using test::TORVSQLiteRows;

// One generated statement, with what SQLite needs to count it as the
// engine does.
struct TGeneratedChange {
  std::string Sql;
  // For an UPDATE: the rows it writes, as a query for SQLite to run first.
  std::string CountQuery;
};

// Statements over t (a primary key, b indexed, s VARCHAR(10)) and w (x, y,
// no index). Keys stay unique by construction: new rows take keys below
// 10000 never used before, and a key update adds 10000. Texts are short
// lower-case words without commas, numbers stay small, and a SET expression
// reads only its own column and columns the statement does not assign.
class TChangeGenerator {
 public:
  explicit TChangeGenerator(uint32_t Seed) : FRandom(Seed) {}

  TGeneratedChange Next() {
    switch (Pick(0, 10)) {
      case 0:
      case 1:
        return {InsertIntoT(), ""};
      case 2:
        return {InsertIntoW(), ""};
      case 3:
        return {"INSERT INTO w (x, y) SELECT b, a FROM t WHERE " + ConditionOnT(), ""};
      case 4:
      case 5: {
        const std::string Where = ConditionOnT();
        const std::string B = ValueForB();
        if (Pick(0, 1) == 0)
          return {"UPDATE t SET b = " + B + " WHERE " + Where, UnwrittenAround("t", Where, {{"b", B}})};
        const std::string S = ValueForS();
        return {"UPDATE t SET b = " + B + ", s = " + S + " WHERE " + Where,
                UnwrittenAround("t", Where, {{"b", B}, {"s", S}})};
      }
      case 6: {
        const std::string Where = ConditionOnT();
        const std::string S = ValueForS();
        return {"UPDATE t SET s = " + S + " WHERE " + Where, UnwrittenAround("t", Where, {{"s", S}})};
      }
      case 7: {
        const std::string Where = ConditionOnT();
        return {"UPDATE t SET a = a + 10000 WHERE " + Where, UnwrittenAround("t", Where, {{"a", "a + 10000"}})};
      }
      case 8: {
        const std::string Where = ConditionOnW();
        const std::string Y = Pick(0, 3) == 0 ? "NULL" : Pick(0, 1) == 0 ? "y - x" : "x + " + Number(-3, 3);
        return {"UPDATE w SET y = " + Y + " WHERE " + Where, UnwrittenAround("w", Where, {{"y", Y}})};
      }
      case 9:
        return {"DELETE FROM t WHERE " + ConditionOnT(), ""};
      default:
        return {Pick(0, 4) == 0 ? std::string("DELETE FROM w") : "DELETE FROM w WHERE " + ConditionOnW(), ""};
    }
  }

 private:
  int32_t Pick(int32_t Low, int32_t High) { return std::uniform_int_distribution<int32_t>(Low, High)(FRandom); }
  std::string Number(int32_t Low, int32_t High) { return std::to_string(Pick(Low, High)); }
  std::string NumberOrNull() { return Pick(0, 4) == 0 ? "NULL" : Number(-20, 20); }
  std::string Word() {
    static const char* const Words[] = {"ash", "birch", "cedar", "elm", "fir"};
    return std::string("'") + Words[Pick(0, 4)] + "'";
  }
  std::string WordOrNull() { return Pick(0, 3) == 0 ? "NULL" : Word(); }

  std::string InsertIntoT() {
    std::string Sql = "INSERT INTO t (a, b, s) VALUES ";
    for (int32_t Row = 0, Count = Pick(1, 4); Row < Count; ++Row)
      Sql += (Row > 0 ? ", (" : "(") + std::to_string(FNextKey++) + ", " + NumberOrNull() + ", " + WordOrNull() + ")";
    return Sql;
  }
  std::string InsertIntoW() {
    std::string Sql = "INSERT INTO w (x, y) VALUES ";
    for (int32_t Row = 0, Count = Pick(1, 3); Row < Count; ++Row)
      Sql += (Row > 0 ? ", (" : "(") + NumberOrNull() + ", " + NumberOrNull() + ")";
    return Sql;
  }

  std::string ConditionOnT() {
    const std::string First = TermOnT();
    switch (Pick(0, 3)) {
      case 0:
        return First + " AND " + TermOnT();
      case 1:
        return First + " OR " + TermOnT();
      case 2:
        return "NOT (" + First + ")";
      default:
        return First;
    }
  }
  std::string TermOnT() {
    const int32_t Low = Pick(0, FNextKey);
    switch (Pick(0, 8)) {
      case 0:
        return "a BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + Pick(0, 6));
      case 1:
        return "b < " + Number(-10, 10);
      case 2:
        return "b IS NULL";
      case 3:
        return "b IS NOT NULL";
      case 4:
        return "s = " + Word();
      case 5:
        return "s IS NULL";
      case 6:
        return "a + b > " + Number(-5, 30);
      case 7:
        return "b IN (" + Number(-5, 5) + ", " + Number(-5, 5) + ")";
      default:
        return "a > 10000";
    }
  }
  std::string ConditionOnW() {
    switch (Pick(0, 4)) {
      case 0:
        return "x < " + Number(-10, 10);
      case 1:
        return "y IS NULL";
      case 2:
        return "x = y";
      case 3:
        return "x > " + Number(-10, 10) + " OR y IS NULL";
      default:
        return "x IS NOT NULL AND y > " + Number(-10, 10);
    }
  }
  std::string ValueForB() {
    switch (Pick(0, 4)) {
      case 0:
        return "NULL";
      case 1:
        return Number(-20, 20);
      case 2:
        return "b + " + Number(-3, 3);
      case 3:
        return "-b";
      default:
        return "a - " + Number(0, 10);
    }
  }
  std::string ValueForS() {
    switch (Pick(0, 3)) {
      case 0:
        return "NULL";
      case 1:
        return "s";
      default:
        return Word();
    }
  }

  // The rows Where matches that the engine writes: all but those where
  // every SET pair assigns a NULL over a NULL.
  static std::string UnwrittenAround(const std::string& Table, const std::string& Where,
                                     const std::vector<std::pair<std::string, std::string>>& Pairs) {
    std::string Unwritten;
    for (const auto& [Column, Value] : Pairs)
      Unwritten += (Unwritten.empty() ? "" : " AND ") + Column + " IS NULL AND (" + Value + ") IS NULL";
    return "SELECT COUNT(*) FROM " + Table + " WHERE (" + Where + ") AND NOT (" + Unwritten + ")";
  }

  std::mt19937 FRandom;
  int32_t FNextKey = 1;
};

class DataChangeDifferentialTest : public DataChangeTest {
 protected:
  // Sql prepared from its text by the database, executed and freed as a
  // client does; its affected-row count, or -1 after an engine error,
  // which fails the test with its code and message.
  int32_t RunText(const std::string& Sql) {
    TORVStatementManager* Statement = nullptr;
    try {
      Statement = Database->PrepareStatement(Utf8ToString(Sql));
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      EXPECT_EQ(Cursor, nullptr) << "a data change gives no result cursor";
      const int32_t Affected = Statement->GetAffectedRowCount();
      Database->FreeStatementManager(Statement);
      return Affected;
    } catch (const EORVException& E) {
      if (Statement != nullptr) Database->FreeStatementManager(Statement);
      ADD_FAILURE() << "error " << E.ErrorCode() << ": " << StringToUtf8(E.ErrorMsg());
      return -1;
    }
  }

  // Every row of Table as SQLite's rows would hold it.
  TORVSQLiteRows EngineRows(const TORVString& Table) {
    TORVSQLiteRows Result;
    for (const std::string& Row : TableRows(Table)) {
      std::vector<std::string> Columns;
      for (size_t Start = 0;;) {
        const size_t Comma = Row.find(',', Start);
        Columns.push_back(Row.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
        if (Comma == std::string::npos) break;
        Start = Comma + 1;
      }
      Result.push_back(Columns);
    }
    return Result;
  }
};

TEST_F(DataChangeDifferentialTest, GeneratedChangesCountAndLeaveTheTablesAsSQLiteDoes) {
  constexpr int32_t Statements = 80;
  for (const uint32_t Default : {57201u, 57202u, 57203u, 57204u}) {
    const uint32_t Seed = test::TestSeed(Default);
    SCOPED_TRACE("seed " + std::to_string(Seed) + " (ORV_TEST_SEED repeats it)");
    for (const char* Table : {"t", "w"}) RunText(std::string("DELETE FROM ") + Table);
    test::TORVSQLiteOracle Oracle;
    Oracle.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, s TEXT)");
    Oracle.Exec("CREATE TABLE w (x INTEGER, y INTEGER)");
    TChangeGenerator Generator(Seed);
    for (int32_t Round = 0; Round < Statements; ++Round) {
      const TGeneratedChange Generated = Generator.Next();
      SCOPED_TRACE("statement " + std::to_string(Round) + ": " + Generated.Sql);
      const int32_t Expected =
          Generated.CountQuery.empty() ? -1 : std::stoi(Oracle.Query(Generated.CountQuery).at(0).at(0));
      Oracle.Exec(Generated.Sql);
      const int32_t Counted = Expected >= 0 ? Expected : std::stoi(Oracle.SelectValue("changes()"));
      ASSERT_EQ(RunText(Generated.Sql), Counted);
      ASSERT_EQ(test::TORVSQLiteOracle::FirstDifference(Oracle.Query("SELECT a, b, s FROM t"), EngineRows(u"t"), false),
                "");
      ASSERT_EQ(test::TORVSQLiteOracle::FirstDifference(Oracle.Query("SELECT x, y FROM w"), EngineRows(u"w"), false),
                "");
    }
  }
}

}  // namespace
}  // namespace orv
